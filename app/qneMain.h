#pragma once
// The main window: one script document in the editor, the file, print,
// compile, run, help and About commands.

#include "app/dialogs.h"
#include "app/diskwatch.h"
#include "app/documentfile.h"
#include "app/runcontrol.h"
#include "app/templatelist.h"

#include <QDateTime>
#include <QMainWindow>
#include <QTimer>

#include <memory>

class CallTips;
class Debugger;
class CompletionProposal;
class TemplatePicker;
class LiveCheck;
class RecentFiles;
class RemoteRunWindow;
class DocumentBackup;
class EditorZoom;
class FileDrop;
class FindBar;
class QDockWidget;
class RunConsole;
class QLabel;
class QMenu;
class QPushButton;
class QToolButton;
struct CheckResult;
class QsciScintilla;
class SynEditPrint;
class SynPasLexer;
class TFAbout;

class TmForm : public QMainWindow {
    Q_OBJECT
public:
    struct Options {
        QStringList arguments; // the command line without the program
        QString exePath; // the program's folder with a trailing slash; empty: its own
        UserDialogs* dialogs = nullptr; // null: the desktop's dialogs
    };
    explicit TmForm(Options options);
    ~TmForm() override;

    void setAboutBox(TFAbout* about) { FAbout = about; }

    // The document.
    const QString& fileName() const { return FileName; }
    bool isUntitled() const { return untitled_; }
    bool isModified() const { return modified_; }
    const TextFormat& textFormat() const { return format_; }
    QString documentText() const;
    void setDocumentText(const QString& text);

    // The parts that tests and the platform look at.
    QsciScintilla* editor() const { return SynEdit; }
    QString statusText(int panel) const;
    QLabel* lockPanel() const { return LockPanel; }
    QWidget* errorPanel() const { return ErrorPanel; }
    QLabel* errorLabel() const { return ErrorLabel; }
    QToolButton* errorHelpButton() const { return errorHelpButton_; }
    QWidget* changedBar() const { return changedBar_; }
    CompletionProposal* completion() const { return scpQN; }
    const TemplateList& templates() const { return templateList_; }
    SynPasLexer* highlighter() const { return SynPas; }
    const QString& exePath() const { return ExePath; }
    bool isRunning() const { return RunPrg.isActive(); }
    RunConsole* runConsole() const { return console_; }
    QDockWidget* consoleDock() const { return consoleDock_; }
    FindBar* findBar() const { return findBar_; }
    DocumentBackup* backup() const { return backup_; }
    RecentFiles* recentFiles() const { return recentFiles_; }
    LiveCheck* liveCheck() const { return liveCheck_; }
    CallTips* callTips() const { return callTips_; }
    TemplatePicker* templatePicker() const { return templatePicker_; }
    EditorZoom* zoom() const { return zoom_; }
    Debugger* debugger() const { return debugger_; }
    RemoteRunWindow* remoteRunWindow() const { return remoteRunWindow_; }

    // The operations of the window.
    void NewFileCreate();
    bool CanClose();
    bool CanSave();
    bool CanOpen();
    bool OpenWithCommantLine(const QString& path);
    void updateinf(const QString& path, bool untitledDocument);
    void UpdateCursorPos();
    void LoadTextResource();
    void ShowError(int column, int row, const QString& text);
    // Run's work: checks, writes the run copy, locks the window and starts
    // the interpreter, under the debugger when `debugged`.
    bool startRun(bool debugged);
    // Prints to `printer`, already set up, as the Print command does; a
    // failure is reported to the user.
    void printTo(SynEditPrint& printer);
    // After an unexpected error: keeps the script in a recovery file and
    // tells the user where it is.
    void recoverFromError(const QString& reason);

public slots:
    void NewFileQNClick();
    void OpenFileQNClick();
    void SaveFileQNClick();
    void SaveAsFileQNClick();
    void PrintFileQNClick();
    void ExitQNClick();
    void RunQNClick();
    void CompilQNClick();
    void RunOnServersClick();
    void N13Click();
    void AboutQNEClick();
    void SynEditChange();
    void RunPrgTimer();
    void StopRunClick();
    void ConsoleClick();
    void FindClick();
    void FindNextClick();
    void FindPreviousClick();
    void ReplaceClick();
    void GoToLineClick();
    void RecentFileClick(const QString& path);
    // A file dropped on the window: opened through the close query.
    bool OpenDroppedFile(const QString& path);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void createMenus();
    void createStatusBar();
    void createFormatMenus(QMenu* file);
    // The document differs from its file now (a choice of encoding).
    void markModified();
    void createEditor();
    void createEditorHelpers();
    void createErrorPanel(QWidget* parent);
    void createConsole();
    void showRuntimeError(int row, int byteColumn, const QString& text);
    void showCompileError(const CheckResult& result);
    // The bar over the text that says the file changed on disk.
    void createChangedBar(QWidget* parent);
    void watchFile(const QString& path);
    void showChangedOnDisk(DiskWatch::State state);
    void reloadFromDisk();
    // Before a save over the file: asks when another program changed or
    // removed it; false when the user says no.
    bool mayOverwriteOnDisk();
    // Opens the help at `anchor` (its start when empty), or says why not.
    void openHelpAt(const QString& anchor);
    void openHelpUrl(const QUrl& url);
    void jumpToScriptPosition(int row, int byteColumn);
    QString lineText(int row) const;
    void clearModified();
    bool writeDocument(const QString& path);
    bool loadDocument(const QString& path);
    void lockEditor(bool debugged);
    void unlockEditor();
    void setStatus(int panel, const QString& text);
    void reportError(const QString& text);
    void setMenusEnabled(bool enabled);
    void openMenuBar();
    void showTextFormat();
    void offerBackups();

    std::unique_ptr<UserDialogs> ownDialogs_;
    UserDialogs* dialogs_;
    QStringList arguments_;

    QsciScintilla* SynEdit = nullptr;
    SynPasLexer* SynPas = nullptr;
    SynPasLexer* SynPasPrint = nullptr;
    CompletionProposal* scpQN = nullptr;
    QLabel* LockPanel = nullptr;
    QWidget* ErrorPanel = nullptr;
    QLabel* ErrorLabel = nullptr;
    QToolButton* errorHelpButton_ = nullptr;
    QString errorHelpAnchor_;
    FindBar* findBar_ = nullptr;
    DocumentBackup* backup_ = nullptr;
    RecentFiles* recentFiles_ = nullptr;
    LiveCheck* liveCheck_ = nullptr;
    CallTips* callTips_ = nullptr;
    TemplatePicker* templatePicker_ = nullptr;
    FileDrop* fileDrop_ = nullptr;
    EditorZoom* zoom_ = nullptr;
    QAction* clearConsoleAction_ = nullptr;
    QMenu* encodingMenu_ = nullptr;
    QMenu* lineEndMenu_ = nullptr;
    DiskWatch* diskWatch_ = nullptr;
    QWidget* changedBar_ = nullptr;
    QLabel* changedLabel_ = nullptr;
    QPushButton* reloadButton_ = nullptr;
    Debugger* debugger_ = nullptr;
    RemoteRunWindow* remoteRunWindow_ = nullptr;
    QList<QLabel*> StatusBar1;
    TFAbout* FAbout = nullptr;
    TemplateList templateList_;

    QString FileName;
    QString ExePath;
    TextFormat format_;
    bool untitled_ = true;
    bool modified_ = false;
    bool firstShowDone_ = false;

    RunControl runControl_;
    QTimer RunPrg;
    QString runTempFile_;
    QDateTime startTime_;
    RunConsole* console_ = nullptr;
    QDockWidget* consoleDock_ = nullptr;
    // The first run-time error of the run, shown when the editor unlocks.
    struct RuntimeError {
        bool pending = false;
        int row = 0, byteColumn = 0;
        QString text;
    } runtimeError_;
};
