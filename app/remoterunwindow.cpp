/*
 * Shows a run of one script on several hosts and lets the user stop it, save its summary and jump
 * to error positions. One index ties everything together: host i of run_ is row i of the table,
 * tab i and consoles_[i], so start builds all three in host order before it starts run_. From then
 * on run_ drives the display by signals: output bytes go straight to the host's console, and a
 * changed host is read back from run_ and redrawn by showHost, which also refreshes the totals
 * line. The window keeps no copy of host states.
 */
#include "app/remoterunwindow.h"

#include "app/dialogs.h"
#include "app/remoterundialog.h"
#include "app/runcontrol.h"
#include "app/runconsole.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// The same colour marks a host's state cell and its tab title, so the two can be matched by eye.
QColor stateColour(RemoteRun::State state)
{
    switch (state) {
    case RemoteRun::State::Done:
        return QColor(0x00, 0x80, 0x00);
    case RemoteRun::State::Running:
        return QColor(0x00, 0x33, 0xCC);
    case RemoteRun::State::Waiting:
    case RemoteRun::State::Stopped:
        return QColor(0x70, 0x70, 0x70);
    // States not named above count as failures and turn red, and so would a state added to the
    // enum later.
    default:
        return QColor(0xC0, 0x00, 0x00);
    }
}

// What a host's console says at its end.
QString endText(const RemoteRun::Host& host)
{
    switch (host.state) {
    case RemoteRun::State::Done:
    case RemoteRun::State::Failed:
        // A negative exit code means there is no exit status to show, so the error text takes its
        // place. Zero is a real status and is shown.
        if (host.exitCode >= 0)
            return QStringLiteral("Скрипт завершён, код выхода %1").arg(host.exitCode);
        return host.error;
    case RemoteRun::State::Stopped:
        return QStringLiteral("Остановлено");
    default:
        return host.error;
    }
}

} // namespace

// Builds an empty window; rows and consoles appear in start. The connections to run_ are made once
// here and serve each later run, because run_ is a member that start reuses.
RemoteRunWindow::RemoteRunWindow(UserDialogs* dialogs, QWidget* parent) : QWidget(parent, Qt::Window), dialogs_(dialogs)
{
    setObjectName(QStringLiteral("RemoteRunWindow"));
    setWindowTitle(QStringLiteral("Выполнение на серверах"));
    auto* layout = new QVBoxLayout(this);

    auto* top = new QHBoxLayout;
    totals_ = new QLabel(this);
    top->addWidget(totals_, 1);
    stop_ = new QPushButton(QStringLiteral("Остановить"), this);
    save_ = new QPushButton(QStringLiteral("Сохранить CSV..."), this);
    top->addWidget(stop_);
    top->addWidget(save_);
    layout->addLayout(top);

    auto* split = new QSplitter(Qt::Vertical, this);
    summary_ = new QTableWidget(0, ColumnCount, split);
    summary_->setHorizontalHeaderLabels({QStringLiteral("Сервер"), QStringLiteral("Состояние"),
        QStringLiteral("Код выхода"), QStringLiteral("Время"), QStringLiteral("Первая ошибка")});
    summary_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    summary_->setSelectionBehavior(QAbstractItemView::SelectRows);
    summary_->setSelectionMode(QAbstractItemView::SingleSelection);
    summary_->verticalHeader()->hide();
    summary_->horizontalHeader()->setStretchLastSection(true);
    summary_->setWordWrap(false);
    summary_->verticalHeader()->setDefaultSectionSize(summary_->fontMetrics().height() + 6);
    tabs_ = new QTabWidget(split);
    tabs_->setDocumentMode(true);
    split->addWidget(summary_);
    split->addWidget(tabs_);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 2);
    layout->addWidget(split, 1);

    connect(stop_, &QPushButton::clicked, &run_, &RemoteRun::stop);
    connect(save_, &QPushButton::clicked, this, &RemoteRunWindow::saveSummary);
    connect(summary_, &QTableWidget::cellClicked, this, [this](int row, int) { rowActivated(row); });
    connect(summary_, &QTableWidget::cellActivated, this, [this](int row, int) { rowActivated(row); });
    connect(&run_, &RemoteRun::hostChanged, this, &RemoteRunWindow::showHost);
    // The index is not checked before it is used on consoles_, so a console must exist for a host
    // before any of its output arrives.
    connect(&run_, &RemoteRun::output, this, [this](int index, const QByteArray& bytes, bool error) {
        consoles_[static_cast<std::size_t>(index)]->appendOutput(bytes, error);
    });
    // The rows are already up to date through hostChanged; only the button and the totals are left
    // to settle.
    connect(&run_, &RemoteRun::finished, this, [this] {
        stop_->setEnabled(false);
        showTotals();
    });
    resize(900, 620);
}

// A true result does not prove that this script was started: when a run is already going, the name
// and script passed in are ignored.
bool RemoteRunWindow::askAndStart(const QString& scriptName, const QByteArray& script)
{
    if (!run_.isRunning()) {
        // The dialog belongs to the parent window because this one may still be hidden at this
        // point.
        RemoteRunDialog dialog(RemoteRunSettings::load(), parentWidget());
        if (dialog.exec() != QDialog::Accepted)
            return false;
        const RemoteRunSettings chosen = dialog.settings();
        start(scriptName, dialog.hosts(), script, dialog.arguments(), chosen.parallel, chosen.timeLimit);
    }
    show();
    raise();
    activateWindow();
    return true;
}

// Replaces the previous run's rows and consoles with new ones, then starts run_. It does not check
// for a run in progress; askAndStart does that before calling it.
void RemoteRunWindow::start(const QString& scriptName, const QList<RemoteHost>& hosts, const QByteArray& script,
    const QStringList& arguments, int parallel, int timeLimitSeconds)
{
    setWindowTitle(QStringLiteral("Выполнение на серверах: ") + scriptName);
    // Clearing a QTabWidget takes its pages out without deleting them, so the old consoles are
    // deleted separately below. consoles_ is emptied at once, before the deferred deletion leaves
    // its pointers dangling.
    tabs_->clear();
    for (RunConsole* console : consoles_)
        console->deleteLater();
    consoles_.clear();
    summary_->setRowCount(static_cast<int>(hosts.size()));
    for (int i = 0; i < hosts.size(); ++i) {
        auto* console = new RunConsole(tabs_);
        // Standard input carries the script: nothing to type, and Stop is above.
        console->hideInputRow();
        // The name "stdin" makes positions such as "stdin:12:5" in error output into links. The
        // empty path tells the console there is no run copy whose name needs replacing.
        console->startRun(QStringLiteral("stdin"), QString());
        connect(console, &RunConsole::jumpTo, this, &RemoteRunWindow::jumpTo);
        consoles_.push_back(console);
        tabs_->addTab(console, hosts[i].name());
        // Each cell gets an item up front, since item() returns null for an unset cell and
        // showHost uses the result unchecked.
        for (int column = 0; column < ColumnCount; ++column)
            summary_->setItem(i, column, new QTableWidgetItem);
        summary_->item(i, HostColumn)->setText(hosts[i].name());
    }
    // Enabled before the run starts, so that a finished signal raised during run_.start would
    // still leave the button disabled.
    stop_->setEnabled(true);
    run_.start(hosts, script, arguments, parallel, timeLimitSeconds);
    // Gives each row its first state text and colour without waiting for a hostChanged signal.
    for (int i = 0; i < hosts.size(); ++i)
        showHost(i);
    summary_->resizeColumnsToContents();
}

// Redraws one host from its current record in run_: the row, the tab colour and, once the host has
// ended, the closing line in its console.
void RemoteRunWindow::showHost(int index)
{
    const RemoteRun::Host& host = run_.host(index);
    if (index >= summary_->rowCount())
        return;
    QTableWidgetItem* state = summary_->item(index, StateColumn);
    state->setText(RemoteRun::stateText(host.state));
    state->setForeground(stateColour(host.state));
    summary_->item(index, ExitColumn)->setText(host.exitCode >= 0 ? QString::number(host.exitCode) : QString());
    // Ended covers success, failure and stopping alike: whatever is neither waiting nor running.
    const bool ended = host.state != RemoteRun::State::Waiting && host.state != RemoteRun::State::Running;
    // A stopped host leaves its time cell blank, although its console still gets the elapsed time
    // in the closing line.
    summary_->item(index, ElapsedColumn)
        ->setText(
            ended && host.state != RemoteRun::State::Stopped ? RunControl::elapsedText(host.elapsedMs) : QString());
    QTableWidgetItem* error = summary_->item(index, ErrorColumn);
    error->setText(host.error);
    // A row above zero means the error has a place in the script, so the text is blue like a link;
    // otherwise it is red and the tooltip repeats the full text, which the column may cut off.
    error->setForeground(host.errorRow > 0 ? QColor(0x00, 0x33, 0xCC) : QColor(0xC0, 0x00, 0x00));
    error->setToolTip(
        host.errorRow > 0 ? QStringLiteral("Щелчок: перейти к строке %1").arg(host.errorRow) : host.error);
    if (ended)
        consoles_[static_cast<std::size_t>(index)]->finishRun(endText(host), RunControl::elapsedText(host.elapsedMs));
    tabs_->tabBar()->setTabTextColor(index, stateColour(host.state));
    for (int column : {StateColumn, ExitColumn, ElapsedColumn})
        summary_->resizeColumnToContents(column);
    showTotals();
}

// Recounts all hosts on each call instead of adjusting running totals, so repeated signals for one
// host cannot skew the numbers.
void RemoteRunWindow::showTotals()
{
    // Indexed by the numeric value of the state, so these values must stay within 0 to 7. An enum
    // that grows past that needs a larger array and a higher loop bound below.
    int counts[8] = {};
    for (int i = 0; i < run_.count(); ++i)
        ++counts[static_cast<int>(run_.host(i).state)];
    QStringList parts;
    for (int s = 0; s < 8; ++s)
        if (counts[s])
            parts
                << QStringLiteral("%1: %2").arg(RemoteRun::stateText(static_cast<RemoteRun::State>(s))).arg(counts[s]);
    totals_->setText(QStringLiteral("Серверов: %1 — %2").arg(run_.count()).arg(parts.join(QStringLiteral(", "))));
}

// Serves both clicks and activation, so it may run twice for one gesture; selecting the same tab
// and position again changes nothing here. Any column of the row works, not just the error cell.
void RemoteRunWindow::rowActivated(int row)
{
    if (row < 0 || row >= run_.count())
        return;
    tabs_->setCurrentIndex(row);
    const RemoteRun::Host& host = run_.host(row);
    if (host.errorRow > 0)
        emit jumpTo(host.errorRow, host.errorColumn);
}

// An empty path means the user backed out, and nothing is written or reported.
void RemoteRunWindow::saveSummary()
{
    const QString path
        = dialogs_->saveFileName(this, QStringLiteral("summary.csv"), QStringLiteral("CSV (*.csv);;Все файлы (*)"));
    if (path.isEmpty())
        return;
    QString error;
    if (!run_.saveCsv(path, error))
        dialogs_->message(this, QMessageBox::Warning, QStringLiteral("Выполнение на серверах"), error);
}

void RemoteRunWindow::closeEvent(QCloseEvent* event)
{
    // Closing the window does not leave runs going unseen.
    if (run_.isRunning())
        run_.stop();
    event->accept();
}
