#pragma once
// "Выполнить на серверах...": where the script runs (a host list, or a group
// of an Ansible inventory when ansible-inventory is installed), how many
// hosts at once, the time limit per host and the script's arguments.

#include "app/remotehosts.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;
class QSpinBox;

class RemoteRunDialog : public QDialog {
    Q_OBJECT
public:
    explicit RemoteRunDialog(const RemoteRunSettings& settings, QWidget* parent = nullptr);

    RemoteRunSettings settings() const;
    // The hosts chosen, known once the dialog is accepted.
    const QList<RemoteHost>& hosts() const { return hosts_; }
    // The arguments split as a shell splits them.
    QStringList arguments() const;

    // Parts the tests fill in.
    QPlainTextEdit* hostList() const { return hostList_; }
    QRadioButton* fromListButton() const { return fromList_; }
    QRadioButton* fromInventoryButton() const { return fromInventory_; }
    QLineEdit* inventoryFile() const { return inventoryFile_; }
    QComboBox* inventoryGroup() const { return inventoryGroup_; }
    QSpinBox* parallel() const { return parallel_; }
    QSpinBox* timeLimit() const { return timeLimit_; }
    QLineEdit* argumentsLine() const { return arguments_; }
    QLabel* problem() const { return problem_; }

public slots:
    void accept() override;
    // Fills the group list from the inventory file.
    void readInventoryGroups();

private:
    void chooseInventory();
    void updateEnabled();

    QRadioButton* fromList_;
    QRadioButton* fromInventory_;
    QPlainTextEdit* hostList_;
    QLineEdit* inventoryFile_;
    QComboBox* inventoryGroup_;
    QSpinBox* parallel_;
    QSpinBox* timeLimit_;
    QLineEdit* arguments_;
    QLabel* problem_;
    bool inventoryAvailable_;
    QList<RemoteHost> hosts_;
};
