#include "app/remoterundialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

RemoteRunDialog::RemoteRunDialog(const RemoteRunSettings& settings, QWidget* parent)
    : QDialog(parent),
      inventoryAvailable_(remotehosts::inventoryAvailable())
{
    setObjectName(QStringLiteral("RemoteRunDialog"));
    setWindowTitle(QStringLiteral("Выполнить на серверах"));
    auto* layout = new QVBoxLayout(this);

    fromList_ = new QRadioButton(QStringLiteral("Список серверов, по одному в строке: user@host[:port]"), this);
    layout->addWidget(fromList_);
    hostList_ = new QPlainTextEdit(this);
    hostList_->setPlaceholderText(QStringLiteral("admin@web1\nroot@10.0.0.7:2222\ndb1"));
    hostList_->setPlainText(settings.hostList);
    hostList_->setTabChangesFocus(true);
    layout->addWidget(hostList_, 1);

    fromInventory_ = new QRadioButton(QStringLiteral("Группа из инвентаря Ansible"), this);
    layout->addWidget(fromInventory_);
    auto* inventory = new QFormLayout;
    auto* fileRow = new QHBoxLayout;
    inventoryFile_ = new QLineEdit(settings.inventoryFile, this);
    auto* browse = new QToolButton(this);
    browse->setText(QStringLiteral("..."));
    fileRow->addWidget(inventoryFile_, 1);
    fileRow->addWidget(browse);
    inventory->addRow(QStringLiteral("Файл инвентаря:"), fileRow);
    inventoryGroup_ = new QComboBox(this);
    inventoryGroup_->setEditable(true);
    inventoryGroup_->setEditText(settings.inventoryGroup);
    inventory->addRow(QStringLiteral("Группа:"), inventoryGroup_);
    layout->addLayout(inventory);
    if (!inventoryAvailable_) {
        auto* note = new QLabel(QStringLiteral("ansible-inventory не установлен: доступен только список."), this);
        note->setEnabled(false);
        layout->addWidget(note);
    }

    auto* options = new QFormLayout;
    parallel_ = new QSpinBox(this);
    parallel_->setRange(1, 1000);
    parallel_->setValue(settings.parallel);
    options->addRow(QStringLiteral("Одновременно на скольких серверах:"), parallel_);
    timeLimit_ = new QSpinBox(this);
    timeLimit_->setRange(1, 7 * 24 * 3600);
    timeLimit_->setSuffix(QStringLiteral(" с"));
    timeLimit_->setValue(settings.timeLimit);
    options->addRow(QStringLiteral("Предел времени на сервер:"), timeLimit_);
    arguments_ = new QLineEdit(settings.arguments, this);
    arguments_->setPlaceholderText(QStringLiteral("параметры скрипта, как в командной строке"));
    options->addRow(QStringLiteral("Параметры:"), arguments_);
    layout->addLayout(options);

    problem_ = new QLabel(this);
    problem_->setStyleSheet(QStringLiteral("color: #C00000"));
    problem_->setWordWrap(true);
    problem_->hide();
    layout->addWidget(problem_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Выполнить"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &RemoteRunDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &RemoteRunDialog::reject);
    connect(browse, &QToolButton::clicked, this, &RemoteRunDialog::chooseInventory);
    connect(inventoryFile_, &QLineEdit::editingFinished, this, &RemoteRunDialog::readInventoryGroups);
    connect(fromList_, &QRadioButton::toggled, this, &RemoteRunDialog::updateEnabled);
    (settings.fromInventory && inventoryAvailable_ ? fromInventory_ : fromList_)->setChecked(true);
    fromInventory_->setEnabled(inventoryAvailable_);
    browse->setEnabled(inventoryAvailable_);
    updateEnabled();
    resize(560, 480);
}

RemoteRunSettings RemoteRunDialog::settings() const
{
    RemoteRunSettings s;
    s.fromInventory = fromInventory_->isChecked();
    s.hostList = hostList_->toPlainText();
    s.inventoryFile = inventoryFile_->text().trimmed();
    s.inventoryGroup = inventoryGroup_->currentText().trimmed();
    s.parallel = parallel_->value();
    s.timeLimit = timeLimit_->value();
    s.arguments = arguments_->text();
    return s;
}

QStringList RemoteRunDialog::arguments() const
{
    return QProcess::splitCommand(arguments_->text());
}

void RemoteRunDialog::accept()
{
    const RemoteRunSettings s = settings();
    QString problem;
    QList<RemoteHost> hosts;
    if (s.fromInventory) {
        if (s.inventoryFile.isEmpty() || s.inventoryGroup.isEmpty())
            problem = QStringLiteral("Укажите файл инвентаря и группу.");
        else
            hosts = remotehosts::inventoryHosts(s.inventoryFile, s.inventoryGroup, problem);
    } else {
        QStringList errors;
        hosts = remotehosts::parseList(s.hostList, errors);
        if (!errors.isEmpty())
            problem = errors.join(QLatin1Char('\n'));
        else if (hosts.isEmpty())
            problem = QStringLiteral("Список серверов пуст.");
    }
    if (!problem.isEmpty() || hosts.isEmpty()) {
        problem_->setText(problem);
        problem_->show();
        return;
    }
    hosts_ = hosts;
    s.save();
    QDialog::accept();
}

void RemoteRunDialog::readInventoryGroups()
{
    const QString file = inventoryFile_->text().trimmed();
    if (file.isEmpty() || !inventoryAvailable_)
        return;
    QString error;
    const QStringList groups = remotehosts::inventoryGroups(file, error);
    const QString chosen = inventoryGroup_->currentText();
    inventoryGroup_->clear();
    inventoryGroup_->addItems(groups);
    inventoryGroup_->setEditText(chosen.isEmpty() && !groups.isEmpty() ? groups.first() : chosen);
    problem_->setText(error);
    problem_->setVisible(!error.isEmpty());
}

void RemoteRunDialog::chooseInventory()
{
    const QString file
        = QFileDialog::getOpenFileName(this, QStringLiteral("Инвентарь Ansible"), inventoryFile_->text());
    if (file.isEmpty())
        return;
    inventoryFile_->setText(file);
    fromInventory_->setChecked(true);
    readInventoryGroups();
}

void RemoteRunDialog::updateEnabled()
{
    const bool inventory = fromInventory_->isChecked();
    hostList_->setEnabled(!inventory);
    inventoryFile_->setEnabled(inventory);
    inventoryGroup_->setEnabled(inventory);
}
