#pragma once
// The window of a run on many hosts: a summary table (host, state, exit
// status, elapsed time, the first error) above one console tab per host
// with its live output. A click on an error row shows its place in the
// script; Stop ends every run; the summary can be saved as CSV.

#include "app/remoterun.h"

#include <QWidget>

#include <vector>

class QLabel;
class QPushButton;
class QTabWidget;
class QTableWidget;
class RunConsole;
class UserDialogs;

class RemoteRunWindow : public QWidget {
    Q_OBJECT
public:
    enum Column { HostColumn, StateColumn, ExitColumn, ElapsedColumn, ErrorColumn, ColumnCount };

    // `dialogs` asks for the CSV file name and reports a failed save.
    RemoteRunWindow(UserDialogs* dialogs, QWidget* parent = nullptr);

    // Asks where and how to run (the dialog, with the last choices) and
    // starts `script` there; false when the user cancels. While a run goes
    // on it only brings the window forward.
    bool askAndStart(const QString& scriptName, const QByteArray& script);
    // Starts a run; `scriptName` is what the window's title shows.
    void start(const QString& scriptName, const QList<RemoteHost>& hosts, const QByteArray& script,
        const QStringList& arguments, int parallel, int timeLimitSeconds);

    RemoteRun& run() { return run_; }
    QTableWidget* summary() const { return summary_; }
    QTabWidget* consoles() const { return tabs_; }
    RunConsole* console(int index) const { return consoles_[static_cast<std::size_t>(index)]; }
    QLabel* totals() const { return totals_; }
    QPushButton* stopButton() const { return stop_; }
    QPushButton* saveButton() const { return save_; }

public slots:
    // Asks for a file and saves the summary there as CSV.
    void saveSummary();

signals:
    // A position in the script (row, column in bytes), from an error row.
    void jumpTo(int row, int byteColumn);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void showHost(int index);
    void showTotals();
    void rowActivated(int row);

    UserDialogs* dialogs_;
    RemoteRun run_;
    QLabel* totals_;
    QTableWidget* summary_;
    QTabWidget* tabs_;
    QPushButton* stop_;
    QPushButton* save_;
    std::vector<RunConsole*> consoles_;
};
