// Running a script on many hosts over ssh, against real sshd: test hosts of
// the run's own (tests/ssh/testhosts.py), reached through the system's ssh.

#include "editorfixture.h"

#include "app/remotehosts.h"
#include "app/remoterun.h"
#include "app/remoterundialog.h"
#include "app/remoterunwindow.h"
#include "app/runconsole.h"

#include <Qsci/qsciscintilla.h>

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRadioButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <map>
#include <memory>

namespace {

// Test hosts with real sshd: host1..hostN, noqn, refused, silent. They go
// away when this process ends, however it ends (the harness watches its
// standard input).
class TestHosts {
public:
    // The hosts host1..host`count` (and the special ones), started when a
    // test first asks; a test that asks for more starts them anew.
    static TestHosts& get(int count = 1)
    {
        // One set of hosts serves all tests of the process, since starting them is slow; it is
        // destroyed with the other statics at exit.
        static std::unique_ptr<TestHosts> hosts;
        // Only a set that is ready but too small is replaced: after get(6), get(20) restarts, and
        // a later get(8) keeps the twenty. A failed start is not tried again, so later tests
        // report the same reason at once. A restart invalidates references from earlier calls.
        if (!hosts || (hosts->ready_ && hosts->count_ < count)) {
            // The old set must be gone before the new one is constructed. Its destructor puts PATH
            // back, and the new constructor saves PATH; with a single reset(new ...) the old
            // destructor would run last and wipe out the new wrappers' entry.
            hosts.reset();
            hosts.reset(new TestHosts(count));
        }
        return *hosts;
    }
    // Closing the standard input is the signal for the harness to end; it is killed only if that
    // takes more than ten seconds. The temporary directory is a member, so it is removed after
    // this body, when the harness no longer uses it.
    ~TestHosts()
    {
        qputenv("PATH", oldPath_);
        harness_.closeWriteChannel();
        if (!harness_.waitForFinished(10000))
            harness_.kill();
    }
    bool ready() const { return ready_; }
    // sshd or ssh is missing: the tests that need them are skipped. Anything
    // else that keeps the hosts from starting fails them.
    bool unavailable() const { return unavailable_; }
    const QString& why() const { return why_; }
    const QString& dir() const { return dir_; }

    // Processes called `name` that the hosts started and that still run.
    int remoteProcesses(const QString& name = QStringLiteral("qn")) const
    {
        // Other qn processes may run on the same machine, so the name alone is not enough: the
        // environment must also carry the tag of this run's hosts.
        const QByteArray marker = "QUARN_TEST_HOSTS=" + tag_.toUtf8();
        int count = 0;
        // Entries of /proc that are not processes have no comm file, and a process may end during
        // the loop; in both cases the open fails and the entry is skipped.
        for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
            // The kernel ends comm with a newline, hence trimmed(). It also cuts the name to 15
            // characters, so a longer `name` would match nothing.
            if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name.toUtf8())
                continue;
            QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
            // The entries of environ are separated by zero bytes. After the split the whole entry
            // is compared, so a tag that merely begins with this one does not count.
            if (environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(marker))
                ++count;
        }
        return count;
    }

private:
    // PATH is saved in the initializer, before the body changes it. A failure does not throw: the
    // constructor returns early with why_ set and ready_ still false.
    explicit TestHosts(int count) : count_(count), oldPath_(qgetenv("PATH"))
    {
        if (!QFile::exists(QStringLiteral("/usr/sbin/sshd"))
            || QStandardPaths::findExecutable(QStringLiteral("ssh")).isEmpty()) {
            why_ = QStringLiteral("openssh-server and openssh-client are not installed (scripts/install-deps)");
            unavailable_ = true;
            return;
        }
        dir_ = temp_.path();
        // The harness's error stream goes straight to the test's own, where its complaints can be
        // read; its standard output stays reserved for the "ready" line.
        harness_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        harness_.start(QStringLiteral("python3"),
            {QStringLiteral(QUARN_TEST_HOSTS_SCRIPT), QStringLiteral("--hosts"), QString::number(count),
                QStringLiteral("--qn-dir"), QStringLiteral(QUARN_BIN_DIR), dir_});
        // Blocks until the first output or for 30 seconds. unavailable_ stays false here, so a
        // harness that hangs fails the tests instead of skipping them.
        if (!harness_.waitForReadyRead(30000)) {
            why_ = QStringLiteral("the test hosts did not start");
            return;
        }
        // The line is split at spaces: word 0 must be "ready" and word 2 is the tag. value() gives
        // an empty string for a missing word, so a short or empty line ends in the error branch
        // and not in an index out of range.
        const QStringList ready = QString::fromUtf8(harness_.readLine()).trimmed().split(QLatin1Char(' '));
        if (ready.value(0) != QLatin1String("ready")) {
            why_ = QStringLiteral("the test hosts did not start: ") + ready.join(QLatin1Char(' '));
            return;
        }
        tag_ = ready.value(2);
        // The wrappers in DIR/bin give ssh the run's configuration and key.
        qputenv("PATH", (dir_ + QStringLiteral("/bin:") + qEnvironmentVariable("PATH")).toLocal8Bit());
        // Set last, after the tag and PATH are in place, because get() and NEED_HOSTS rely on it.
        ready_ = true;
    }
    int count_;
    QByteArray oldPath_;
    QTemporaryDir temp_;
    QProcess harness_;
    QString dir_, tag_, why_;
    bool ready_ = false;
    bool unavailable_ = false;
};

// GTEST_SKIP and ASSERT_TRUE return from the function they stand in, so use this directly in a
// test body; inside a helper only the helper would end. The first get(count) may start or restart
// the hosts; the calls after it ask for one host and so only read the result.
#define NEED_HOSTS(count)                                                                                              \
    do {                                                                                                               \
        if (TestHosts::get(count).unavailable())                                                                       \
            GTEST_SKIP() << TestHosts::get().why().toStdString();                                                      \
        ASSERT_TRUE(TestHosts::get().ready()) << TestHosts::get().why().toStdString();                                 \
    } while (false)

// Only the name is filled in; how to reach the host comes from the configuration that the wrappers
// give to ssh.
QList<RemoteHost> hosts(const QStringList& names)
{
    QList<RemoteHost> list;
    for (const QString& name : names)
        list << RemoteHost {QString(), name, 0};
    return list;
}

// A run with what each host wrote on each stream.
struct Observed {
    // The maps are keyed by the host's index within the run. Reading a missing key with [] creates
    // an empty entry, so a host that wrote nothing compares equal to "".
    RemoteRun run;
    std::map<int, QByteArray> out, err;
    Observed()
    {
        // The lambda keeps `this`, so an Observed must stay at its address for as long as the run
        // can emit; the table test therefore holds its runs by unique_ptr.
        QObject::connect(&run, &RemoteRun::output,
            [this](int index, const QByteArray& bytes, bool error) { (error ? err : out)[index] += bytes; });
    }
};

// qWait runs the event loop between checks; a plain sleep would hold up the very signals and
// process output being waited for. The condition is tested once more at the end, so one that comes
// true during the last 20 ms still counts.
bool waitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QTest::qWait(20);
    return done();
}

TEST(RemoteHosts, ParsesTheHostList)
{
    QStringList errors;
    const QList<RemoteHost> list
        = remotehosts::parseList(QStringLiteral("admin@web1\n\n# the database\n  db1:2222  \nroot@[::1]:22\n[fe80::1]\n"
                                                "-oProxyCommand=x\nweb2:99999\nbad host\nu$er@h\n"),
            errors);
    // A bad line is reported and parsing goes on, so four hosts and four errors come out of one
    // list.
    ASSERT_EQ(list.size(), 4);
    // Without a port no "-p" is passed; a port that was written is passed even when it is 22.
    // Brackets serve only to set an IPv6 address apart from its port, so "[::1]" reaches ssh as
    // "::1".
    EXPECT_EQ(list[0].sshArguments(), QStringList {QStringLiteral("admin@web1")});
    EXPECT_EQ(
        list[1].sshArguments(), (QStringList {QStringLiteral("-p"), QStringLiteral("2222"), QStringLiteral("db1")}));
    EXPECT_EQ(
        list[2].sshArguments(), (QStringList {QStringLiteral("-p"), QStringLiteral("22"), QStringLiteral("root@::1")}));
    EXPECT_EQ(list[3].name(), QStringLiteral("fe80::1"));
    EXPECT_EQ(errors,
        (QStringList {QStringLiteral("line 7: bad host \"-oProxyCommand=x\""),
            QStringLiteral("line 8: bad port \"99999\""), QStringLiteral("line 9: bad host \"bad host\""),
            QStringLiteral("line 10: bad user name \"u$er\"")}));
}

TEST(RemoteHosts, QuotesArgumentsForTheRemoteShell)
{
    // Run through a real shell: what it gives the command is the argument.
    for (const QString& argument : {QStringLiteral("plain"), QStringLiteral("two words"), QStringLiteral("it's"),
             QStringLiteral("$HOME `id` \"q\" \\ ;|&"), QString(), QStringLiteral("ж ё")}) {
        QProcess shell;
        // printf %s adds no newline, so the output can be compared exactly. It also repeats its
        // format for further arguments: an unquoted "two words" would come back as "twowords".
        shell.start(QStringLiteral("sh"),
            {QStringLiteral("-c"), QStringLiteral("printf %s ") + remotehosts::shellQuoted(argument)});
        ASSERT_TRUE(shell.waitForFinished(5000));
        EXPECT_EQ(QString::fromUtf8(shell.readAllStandardOutput()), argument);
    }
}

TEST(RemoteHosts, ReadsAGroupOfAnAnsibleInventory)
{
    if (!remotehosts::inventoryAvailable())
        GTEST_SKIP() << "ansible-inventory is not installed (scripts/install-deps)";
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("hosts.ini"));
    writeBytes(file,
        "[web]\nweb1 ansible_host=10.1.1.1 ansible_port=2201 ansible_user=deploy\nweb2\n"
        "[db]\ndb1\n[prod:children]\nweb\ndb\n");
    QString error;
    EXPECT_TRUE(remotehosts::inventoryGroups(file, error).contains(QStringLiteral("prod"))) << error.toStdString();
    const QList<RemoteHost> prod = remotehosts::inventoryHosts(file, QStringLiteral("prod"), error);
    QStringList names;
    for (const RemoteHost& host : prod)
        names << host.name();
    // Sorted so that the test does not depend on the order in which the groups are walked.
    names.sort();
    EXPECT_EQ(
        names, (QStringList {QStringLiteral("db1"), QStringLiteral("deploy@10.1.1.1:2201"), QStringLiteral("web2")}));
    EXPECT_TRUE(remotehosts::inventoryHosts(file, QStringLiteral("nosuch"), error).isEmpty());
    EXPECT_EQ(error, QStringLiteral("no group \"nosuch\" in ") + file);
}

TEST(RemoteRunOverSsh, HowEachHostEnds)
{
    NEED_HOSTS(6);
    struct Case {
        const char* what;
        QString host;
        QByteArray script;
        QStringList arguments;
        RemoteRun::State state;
        // ssh passes on the status of the remote command. 255 is its own status for a failed
        // connection and 127 is the shell's for a command not found; -1 is expected where the time
        // limit ended the host and there is no status.
        int exitCode;
        QByteArray output; // the whole standard output
        QString error; // the start of the error column
        // Counted from 1; 0 and 0 mean that the error points to no place in the script.
        int row, column;
    };
    const QList<Case> cases = {
        {"success with output", QStringLiteral("host1"),
            "begin\r\n  WriteLn('hello from ' + GetEnvValue('QUARN_TEST_HOST'));\r\nend.", {}, RemoteRun::State::Done,
            0, "hello from host1\n", QString(), 0, 0},
        {"a run-time error", QStringLiteral("host2"),
            "var s: string;\nbegin\n  WriteLn('before');\n  s := IntToStr(StrToInt('x'));\nend.", {},
            RemoteRun::State::Failed, 1, "before\n",
            QStringLiteral("stdin:4:3: run-time error: 'x' is not a valid integer"), 4, 3},
        {"a compile error", QStringLiteral("host3"), "begin\n  WriteLn(1, 2);\nend.", {}, RemoteRun::State::Failed, 2,
            "", QStringLiteral("stdin"), 2, 3},
        {"ReadLn at the end of input", QStringLiteral("host4"),
            "var s: string;\nbegin\n  s := ReadLn;\n  WriteLn('[' + s + ']');\nend.", {}, RemoteRun::State::Done, 0,
            "[]\n", QString(), 0, 0},
        {"arguments arrive as given", QStringLiteral("host5"), "begin\n  WriteLn(GetCmdLineParameters);\nend.",
            {QStringLiteral("two words"), QStringLiteral("it's"), QStringLiteral("$HOME")}, RemoteRun::State::Done, 0,
            "\"two words\" it's $HOME\n", QString(), 0, 0},
        {"ExitScript's code", QStringLiteral("host6"), "begin\n  ExitScript(3);\nend.", {}, RemoteRun::State::Failed, 3,
            "", QString(), 0, 0},
        {"a host that refuses the connection", QStringLiteral("refused"), "begin end.", {},
            RemoteRun::State::Unreachable, 255, "", QStringLiteral("ssh: connect to host 127.0.0.1 port"), 0, 0},
        {"a host that does not answer", QStringLiteral("silent"), "begin end.", {}, RemoteRun::State::TimedOut, -1, "",
            QStringLiteral("no end within 2 s"), 0, 0},
        {"a host without qn", QStringLiteral("noqn"), "begin end.", {}, RemoteRun::State::NoInterpreter, 127, "",
            QStringLiteral("qn is not installed on noqn"), 0, 0},
    };
    std::vector<std::unique_ptr<Observed>> runs;
    // Each case is a run of its own with a single host, and all are started before any is waited
    // for, so the test takes as long as its slowest case and not the sum.
    for (const Case& c : cases) {
        runs.push_back(std::make_unique<Observed>());
        // The silent host meets its limit; the others have time to spare on a busy machine.
        runs.back()->run.start(hosts({c.host}), c.script, c.arguments, 1, c.host == "silent" ? 2 : 60);
    }
    ASSERT_TRUE(waitFor(
        [&] {
            for (const auto& r : runs)
                if (r->run.isRunning())
                    return false;
            return true;
        },
        60000));
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const Case& c = cases[static_cast<qsizetype>(i)];
        const RemoteRun::Host& h = runs[i]->run.host(0);
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RemoteRun::stateText(h.state), RemoteRun::stateText(c.state)) << h.error.toStdString();
        EXPECT_EQ(h.exitCode, c.exitCode);
        // Index 0 is the only host of each run. The error stream is printed on a mismatch, as it
        // usually tells why the output is short.
        EXPECT_EQ(runs[i]->out[0], c.output) << runs[i]->err[0].toStdString();
        EXPECT_TRUE(h.error.startsWith(c.error)) << h.error.toStdString();
        // startsWith("") is true for any text, so the check above proves nothing for cases that
        // expect no error; this one does.
        EXPECT_EQ(c.error.isEmpty(), h.error.isEmpty()) << h.error.toStdString();
        EXPECT_EQ(h.errorRow, c.row);
        EXPECT_EQ(h.errorColumn, c.column);
    }
}

TEST(RemoteRunOverSsh, AMebibyteFromEachOfTwentyHostsAtOnceArrivesWhole)
{
    NEED_HOSTS(20);
    // 16384 lines of 63 characters and a line end: 1 MiB, each line numbered.
    const QByteArray script = "var i: Integer;\nbegin\n  for i := 1 to 16384 do\n"
                              "    WriteLn(Copy(IntToStr(100000 + i) + ' ' + StringOfChar('x', 63), 1, 63));\nend.";
    QByteArray expected;
    for (int i = 1; i <= 16384; ++i)
        expected += (QByteArray::number(100000 + i) + ' ' + QByteArray(63, 'x')).left(63) + '\n';
    ASSERT_EQ(expected.size(), 1 << 20);
    QStringList names;
    for (int i = 1; i <= 20; ++i)
        names << QStringLiteral("host%1").arg(i);
    Observed observed;
    int mostAtOnce = 0;
    // Counts the running hosts at each change of state and keeps the peak. The peak reaches 20
    // only if every host has started before the first one ends.
    QObject::connect(&observed.run, &RemoteRun::hostChanged, [&] {
        int running = 0;
        for (int i = 0; i < observed.run.count(); ++i)
            running += observed.run.host(i).state == RemoteRun::State::Running;
        mostAtOnce = qMax(mostAtOnce, running);
    });
    observed.run.start(hosts(names), script, {}, 20, 30);
    ASSERT_TRUE(waitFor([&] { return !observed.run.isRunning(); }, 30000));
    EXPECT_EQ(mostAtOnce, 20);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(RemoteRun::stateText(observed.run.host(i).state), QStringLiteral("done")) << i;
        // Compared inside EXPECT_TRUE so that a failure prints the host and the number of bytes;
        // EXPECT_EQ would print both mebibytes.
        EXPECT_TRUE(observed.out[i] == expected) << "host" << i + 1 << ": " << observed.out[i].size() << " bytes";
    }
}

TEST(RemoteRunOverSsh, NAtOnceAndStopLeavesNoQnRunning)
{
    NEED_HOSTS(8);
    // The loop has no end of its own, and the limit of 60 seconds is longer than the waits below,
    // so what ends the script here is stop().
    const QByteArray script = "begin\n  WriteLn('up');\n  while True do ScriptSleep(50);\nend.";
    QStringList names;
    for (int i = 1; i <= 8; ++i)
        names << QStringLiteral("host%1").arg(i);
    Observed observed;
    bool finished = false;
    QObject::connect(&observed.run, &RemoteRun::finished, [&] { finished = true; });
    observed.run.start(hosts(names), script, {}, 5, 60);
    // Five run, three wait their turn.
    ASSERT_TRUE(waitFor([&] { return TestHosts::get().remoteProcesses() == 5; }, 10000))
        << TestHosts::get().remoteProcesses();
    // Eight hosts less the five allowed at once leaves three. They are counted before stop(),
    // which changes the state of every host.
    int waiting = 0;
    for (int i = 0; i < observed.run.count(); ++i)
        waiting += observed.run.host(i).state == RemoteRun::State::Waiting;
    EXPECT_EQ(waiting, 3);
    observed.run.stop();
    ASSERT_TRUE(waitFor([&] { return finished; }, 5000));
    // The three hosts that never had their turn must read "stopped" as well, not "waiting".
    for (int i = 0; i < observed.run.count(); ++i)
        EXPECT_EQ(RemoteRun::stateText(observed.run.host(i).state), QStringLiteral("stopped")) << i;
    // The connection closed: qn on every host noticed and ended.
    EXPECT_TRUE(waitFor([] { return TestHosts::get().remoteProcesses() == 0; }, 5000))
        << TestHosts::get().remoteProcesses() << " qn still running";
}

// The menu command on a document: the dialog, the window, the summary.
struct WindowRun {
    EditorWindow window;
    explicit WindowRun(const QString& text) { window->setDocumentText(text); }

    // Opens "Выполнить на серверах..." and answers its dialog with `fill`.
    RemoteRunDialog* open(const std::function<void(RemoteRunDialog*)>& fill)
    {
        RemoteRunDialog* shown = nullptr;
        // The answer is queued before the command is triggered: a modal dialog runs its own event
        // loop, and without the timer the test would sit inside trigger() with nobody to answer.
        QTimer::singleShot(0, [&] {
            shown = qobject_cast<RemoteRunDialog*>(QApplication::activeModalWidget());
            if (!shown)
                return;
            // `fill` may close the dialog itself, by accept() or reject(); the visibility checks
            // keep it from being answered a second time. A dialog still open after accept() has
            // refused its input and must be rejected, or its loop would not end.
            fill(shown);
            if (shown->isVisible())
                shown->accept();
            if (shown->isVisible()) // refused: the test sees why
                shown->reject();
        });
        // Looks through the direct entries of every menu, not through submenus, so the command may
        // move to another menu without breaking the tests.
        QAction* command = nullptr;
        for (QAction* menu : window->menuBar()->actions())
            if (menu->menu())
                for (QAction* action : menu->menu()->actions())
                    if (action->text() == QStringLiteral("Выполнить на серверах..."))
                        command = action;
        // EXPECT and not ASSERT, because this function returns a value and a fatal assertion can
        // only stand in a void one.
        EXPECT_TRUE(command);
        if (command)
            command->trigger();
        return shown;
    }
};

TEST(RemoteRunWindow, FiveHostsOneFailingAndTheErrorRowLeadsToItsPlace)
{
    NEED_HOSTS(5);
    // The failing statement is on row 5 after four spaces, which is where the place 5:5 expected
    // below comes from. Changing the script's layout changes those numbers.
    WindowRun run(QStringLiteral(
        "var s: string;\r\nbegin\r\n  WriteLn('checking ' + GetEnvValue('QUARN_TEST_HOST'));\r\n"
        "  if GetEnvValue('QUARN_TEST_HOST') = 'host3' then\r\n    s := IntToStr(StrToInt('disk full'));\r\n"
        "end.\r\n"));
    QString problem;
    run.open([&](RemoteRunDialog* dialog) {
        dialog->fromListButton()->setChecked(true);
        dialog->hostList()->setPlainText(QStringLiteral("host1\nhost2\nhost3\nhost4\nhost5\n"));
        // Three at once for five hosts makes some of them wait, so the summary is also tested with
        // hosts that start late.
        dialog->parallel()->setValue(3);
        dialog->timeLimit()->setValue(30);
        dialog->accept();
        // Read inside the callback, while the dialog is at hand. If the dialog refused the hosts,
        // this text explains the failed assertion on the window.
        problem = dialog->problem()->text();
    });
    RemoteRunWindow* remote = run.window->remoteRunWindow();
    ASSERT_TRUE(remote) << problem.toStdString();
    ASSERT_TRUE(waitFor([&] { return !remote->run().isRunning(); }, 20000));
    QTableWidget* summary = remote->summary();
    ASSERT_EQ(summary->rowCount(), 5);
    for (int row = 0; row < 5; ++row) {
        // Row 2 is host3: rows keep the order of the list, whatever the order in which the hosts
        // finish.
        const bool failing = row == 2;
        EXPECT_EQ(summary->item(row, RemoteRunWindow::HostColumn)->text(), QStringLiteral("host%1").arg(row + 1));
        EXPECT_EQ(summary->item(row, RemoteRunWindow::StateColumn)->text(), failing ? "failed" : "done");
        EXPECT_EQ(summary->item(row, RemoteRunWindow::ExitColumn)->text(), failing ? "1" : "0");
        EXPECT_FALSE(summary->item(row, RemoteRunWindow::ElapsedColumn)->text().isEmpty());
        // Output still held back by the console is written out first, so that text() has all of
        // it.
        remote->console(row)->flush();
        EXPECT_TRUE(remote->console(row)->text().contains(QStringLiteral("checking host%1").arg(row + 1)));
    }
    EXPECT_TRUE(summary->item(2, RemoteRunWindow::ErrorColumn)
                    ->text()
                    .startsWith(QStringLiteral("stdin:5:5: run-time error: 'disk full' is not a valid integer")));
    EXPECT_TRUE(remote->totals()->text().contains(QStringLiteral("done: 4, failed: 1")));

    // A click on the error row: the caret goes to row 5, column 5.
    QsciScintilla* editor = run.window->editor();
    // The caret is put at the start so that only the click can have brought it to the error.
    editor->setCursorPosition(0, 0);
    // visualItemRect gives viewport coordinates, so the click has to be sent to the viewport and
    // not to the table.
    const QRect cell = summary->visualItemRect(summary->item(2, RemoteRunWindow::ErrorColumn));
    QTest::mouseClick(summary->viewport(), Qt::LeftButton, {}, cell.center());
    int line = -1, index = -1;
    editor->getCursorPosition(&line, &index);
    // QScintilla counts lines and positions from 0, so row 5, column 5 is 4 and 4 here.
    EXPECT_EQ(line, 4);
    EXPECT_EQ(index, 4);
    EXPECT_EQ(remote->consoles()->currentIndex(), 2);

    // The summary as CSV.
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("summary.csv"));
    run.window.dialogs.fileNames.push_back(csv);
    remote->saveSummary();
    const QList<QByteArray> lines = readBytes(csv).split('\n');
    // A header and five hosts. Splitting at "\n" leaves the "\r" of each line end in place, which
    // is why the expected texts carry it.
    ASSERT_GE(lines.size(), 6);
    EXPECT_EQ(lines[0], "host,state,exit status,elapsed s,error,row,column\r");
    EXPECT_TRUE(lines[1].startsWith("host1,done,0,"));
    EXPECT_TRUE(lines[3].startsWith("host3,failed,1,"));
    // The start and end are checked apart from each other, since the elapsed time between them
    // differs from run to run.
    EXPECT_TRUE(lines[3].endsWith(",5,5\r")) << lines[3].toStdString();

    // The choices are kept for the next time.
    QString kept;
    int keptParallel = 0;
    // The second dialog is only read and then rejected, so no new run starts; what it shows was
    // kept when the first was accepted.
    run.open([&](RemoteRunDialog* dialog) {
        kept = dialog->hostList()->toPlainText();
        keptParallel = dialog->parallel()->value();
        dialog->reject();
    });
    EXPECT_EQ(kept, QStringLiteral("host1\nhost2\nhost3\nhost4\nhost5\n"));
    EXPECT_EQ(keptParallel, 3);
}

TEST(RemoteRunWindow, TheHostsOfAnInventoryGroupAsUserAtHost)
{
    NEED_HOSTS(3);
    if (!remotehosts::inventoryAvailable())
        GTEST_SKIP() << "ansible-inventory is not installed (scripts/install-deps)";
    // The login has to work on the test hosts, so it is the account the test runs under, with root
    // when USER is not set, as in many containers.
    const QString user = qEnvironmentVariable("USER", QStringLiteral("root"));
    QTemporaryDir dir;
    const QString inventory = dir.filePath(QStringLiteral("hosts.ini"));
    writeBytes(inventory, ("[web]\nhost1\nhost2 ansible_user=" + user + "\n[db]\nhost3\n").toUtf8());
    WindowRun run(QStringLiteral("begin\r\n  WriteLn(GetEnvValue('QUARN_TEST_HOST'));\r\nend.\r\n"));
    QString problem;
    run.open([&](RemoteRunDialog* dialog) {
        dialog->inventoryFile()->setText(inventory);
        // The file name is set first, as the groups are read from that file.
        dialog->readInventoryGroups();
        dialog->fromInventoryButton()->setChecked(true);
        dialog->inventoryGroup()->setEditText(QStringLiteral("web"));
        dialog->accept();
        problem = dialog->problem()->text();
    });
    RemoteRunWindow* remote = run.window->remoteRunWindow();
    ASSERT_TRUE(remote) << problem.toStdString();
    ASSERT_TRUE(waitFor([&] { return !remote->run().isRunning(); }, 30000));
    // host3 belongs to db, so choosing web must leave two hosts.
    ASSERT_EQ(remote->run().count(), 2);
    EXPECT_EQ(remote->run().host(0).host.name(), QStringLiteral("host1"));
    // Only host2 has ansible_user, so only its name gets the "user@" part.
    EXPECT_EQ(remote->run().host(1).host.name(), user + QStringLiteral("@host2"));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(RemoteRun::stateText(remote->run().host(i).state), QStringLiteral("done"))
            << remote->run().host(i).error.toStdString();
        remote->console(i)->flush();
        EXPECT_TRUE(remote->console(i)->text().startsWith(QStringLiteral("host%1\n").arg(i + 1)))
            << remote->console(i)->text().toStdString();
    }
    EXPECT_TRUE(RemoteRunSettings::load().fromInventory);
    EXPECT_EQ(RemoteRunSettings::load().inventoryGroup, QStringLiteral("web"));
}

TEST(RemoteRunWindow, ADocumentThatDoesNotCompileRunsNowhere)
{
    // The same mistake that gives exit status 2 on host3 in HowEachHostEnds; here it has to be
    // caught before any host is asked for, so the test needs no hosts.
    WindowRun run(QStringLiteral("begin\r\n  WriteLn(1, 2);\r\nend.\r\n"));
    bool asked = false;
    run.open([&](RemoteRunDialog*) { asked = true; });
    QApplication::processEvents();
    EXPECT_FALSE(asked);
    EXPECT_FALSE(run.window->remoteRunWindow());
    EXPECT_TRUE(run.window->errorPanel()->isVisible());
}

TEST(RemoteRunWindow, TheDialogRefusesABadHostList)
{
    WindowRun run(QStringLiteral("begin end.\r\n"));
    QString problem;
    run.open([&](RemoteRunDialog* dialog) {
        dialog->fromListButton()->setChecked(true);
        // One bad line refuses the whole list, although web1 alone would do; nothing is contacted,
        // so this test needs no hosts either.
        dialog->hostList()->setPlainText(QStringLiteral("web1\nweb 2\n"));
        dialog->accept();
        problem = dialog->problem()->text();
    });
    EXPECT_EQ(problem, QStringLiteral("line 2: bad host \"web 2\""));
    // The window may be absent or present but idle; both are accepted, and the && keeps a null
    // window from being used.
    EXPECT_FALSE(run.window->remoteRunWindow() && run.window->remoteRunWindow()->run().isRunning());
}

} // namespace
