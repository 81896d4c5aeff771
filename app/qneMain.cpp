/*
 * Runs the main window of a script editor: one document, its file, and the interpreter started on
 * it. The document is the editor's text together with FileName, untitled_, format_ and modified_,
 * and loading, saving, restoring and reloading must keep these in step. A run checks the text,
 * writes it to a temporary file, locks the editor and launches the interpreter; a polling timer
 * notices the end, unlocks the editor and shows a run-time error that arrived meanwhile. That
 * timer being active is also how the other handlers know that a script is running.
 */
#include "app/qneMain.h"

#include "app/AboutQNE.h"
#include "app/backup.h"
#include "app/calltips.h"
#include "app/caretwatch.h"
#include "app/completionproposal.h"
#include "app/crashguard.h"
#include "app/diskwatch.h"
#include "app/debug/debugger.h"
#include "app/editorsetup.h"
#include "app/editortext.h"
#include "app/editorzoom.h"
#include "app/filedrop.h"
#include "app/findbar.h"
#include "app/fonts.h"
#include "app/helpfiles.h"
#include "app/livecheck.h"
#include "app/menukeys.h"
#include "app/messagehelp.h"
#include "app/platform.h"
#include "app/recentfiles.h"
#include "app/remoterunwindow.h"
#include "app/runconsole.h"
#include "app/scriptcheck.h"
#include "app/synEditPrint.h"
#include "app/templatepicker.h"
#include "app/usersettings.h"

#include <Qsci/qsciscintilla.h>

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QActionGroup>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QStatusBar>
#include <QStringDecoder>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString OpenFilter = QStringLiteral("Quarn file (*.qn);;All files (*)");
const QString SaveFilter = QStringLiteral("Quarn Files (*.qn);;All Files (*)");
const QString NoName = QStringLiteral("NoName.qn");

const QStringList NewDocument = {
    "// *********************************************************************",
    "// * Script                                                            *",
    "// *                                                                   *",
    "// * Copyright (c) ____ by ______________                              *",
    "// *                                                                   *",
    "// *   WWW: http://www.___________                                     *",
    "// * email: _______@______________                                     *",
    "// *                                                                   *",
    "// * last revision: __.__.____                                         *",
    "// *********************************************************************",
    "begin",
    "",
    "end.",
};

// A TXT resource as text: the resources are single-byte Windows-1251.
QString textResource(const QString& name, QByteArray* raw = nullptr)
{
    // A resource that cannot be opened yields an empty string and leaves `raw` as it was. `raw`
    // receives the bytes before decoding, for callers that need the resource unchanged.
    QFile file(QStringLiteral(":/TXT/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    if (raw)
        *raw = bytes;
    QStringDecoder cp1251("windows-1251");
    return cp1251.decode(bytes);
}

QStringList resourceLines(const QString& name)
{
    // Text that ends with a line end splits into one piece too many: "a\r\nb\r\n" gives "a", "b"
    // and "". Only that last empty piece is dropped, so empty lines in the middle keep their
    // place. Empty text ends up as an empty list.
    QStringList lines = textResource(name).split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Leading and trailing blanks and control characters removed.
QString trimmed(const QString& text)
{
    // Everything up to the space character counts as blank, so tabs and line ends go too. The
    // second loop stops at `from`, so a text of blanks only gives an empty string.
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && text[from].unicode() <= ' ')
        ++from;
    while (to > from && text[to - 1].unicode() <= ' ')
        --to;
    return text.mid(from, to - from);
}

} // namespace

TmForm::TmForm(Options options) : dialogs_(options.dialogs), arguments_(options.arguments)
{
    // Dialogs passed in stay the caller's and must outlive the window; only the default set is
    // owned here.
    if (!dialogs_) {
        ownDialogs_ = std::make_unique<QtDialogs>();
        dialogs_ = ownDialogs_.get();
    }
    // File names are appended to ExePath directly, so a path given in the options must end with a
    // slash, as exeFolder()'s does.
    ExePath = options.exePath.isEmpty() ? platform::exeFolder() : options.exePath;
    setObjectName(QStringLiteral("mForm"));
    setWindowTitle(QStringLiteral("QNEdit - "));
    // The order matters: the console's debugger is given SynEdit, and the menus add the debugger's
    // items and connect commands to SynEdit. The status bar may come last because setStatus()
    // ignores panels that do not exist yet.
    createEditor();
    createConsole();
    createMenus();
    createStatusBar();
    // Where the user left the window last time; else centred, at its first size.
    if (!restoreGeometry(usersettings::open().value(QStringLiteral("window/geometry")).toByteArray())) {
        // Without a stored geometry restoreGeometry() gets an empty array and returns false. On a
        // free area of 1920 by 1080 the centre is (959, 539) and the window's own is (367, 250),
        // so it moves to (592, 289).
        resize(735, 501);
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - rect().center());
    }
    // Every 20 ms RunPrgTimer() looks whether the interpreter has ended. The timer is started only
    // after a successful launch, so RunPrg.isActive() serves throughout as the test for a running
    // script.
    RunPrg.setInterval(20);
    connect(&RunPrg, &QTimer::timeout, this, &TmForm::RunPrgTimer);
    // The backup does not hold the document; it asks for it through these callbacks, which read
    // the members at the time of the call. It must exist before FormCreate(), whose
    // clearModified() discards the old backup through it.
    backup_ = new DocumentBackup(
        platform::specialFolder() + QStringLiteral("/backups"),
        [this] {
            return DocumentBackup::Snapshot {documentText(), FileName, untitled_, format_};
        },
        [this] { return SynEdit->isModified(); }, this);
    FormCreate();
}

TmForm::~TmForm()
{
    // Text that was never saved stays in its backup.
    if (!SynEdit->isModified())
        backup_->discard();
    runControl_.abandon();
}

void TmForm::createEditor()
{
    auto* client = new QWidget(this);
    auto* layout = new QVBoxLayout(client);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    SynEdit = new QsciScintilla(client);
    SynEdit->setObjectName(QStringLiteral("SynEdit"));
    editorsetup::setUpEditor(SynEdit);
    SynPas = new SynPasLexer(SynEdit);
    editorsetup::setLexerFont(SynPas, editorsetup::editorFont());
    // The print highlighter is a second object with its own font, used by printTo() on a copy of
    // the editor, so printing never restyles the text on screen.
    SynPasPrint = new SynPasLexer(this);
    const QFont printFont = fonts::pointFont(QStringLiteral("Courier New"), 8);
    editorsetup::setLexerFont(SynPasPrint, printFont);
    SynEdit->setLexer(SynPas);
    editorsetup::setUpMargins(SynEdit);
    createEditorHelpers();
    connect(SynEdit, &QsciScintilla::textChanged, this, &TmForm::SynEditChange);
    // Caret moves that change no text raise no textChanged, so the position panel also follows
    // Scintilla's own update notification.
    connect(SynEdit, &QsciScintilla::SCN_UPDATEUI, this, [this] { UpdateCursorPos(); });
    createChangedBar(client);
    layout->addWidget(changedBar_);
    layout->addWidget(SynEdit, 1);

    LockPanel = new QLabel(client);
    LockPanel->setObjectName(QStringLiteral("LockPanel"));
    LockPanel->setAlignment(Qt::AlignCenter);
    QFont lockFont = fonts::pixelFont(QStringLiteral("Arial"), 13);
    lockFont.setBold(true);
    lockFont.setItalic(true);
    LockPanel->setFont(lockFont);
    LockPanel->hide();
    // LockPanel and SynEdit have the same stretch and are shown in turn by lockEditor() and
    // unlockEditor(), so the panel fills the place the hidden editor leaves.
    layout->addWidget(LockPanel, 1);

    findBar_ = new FindBar(SynEdit, client);
    layout->addWidget(findBar_);

    createErrorPanel(client);
    layout->addWidget(ErrorPanel);

    setCentralWidget(client);
}

// What works beside the text: completion, checks, tips, zoom, drops, keys.
void TmForm::createEditorHelpers()
{
    scpQN = new CompletionProposal(SynEdit);
    liveCheck_ = new LiveCheck(
        SynEdit, [this] { return format_; }, this);
    callTips_ = new CallTips(SynEdit);
    connect(scpQN, &CompletionProposal::completed, callTips_, [this] { callTips_->showAtCaret(); });
    zoom_ = new EditorZoom(SynEdit, this);
    fileDrop_ = new FileDrop([this](const QString& path) { OpenDroppedFile(path); }, this);
    SynEdit->viewport()->installEventFilter(fileDrop_);
    setAcceptDrops(true);
    // The editor's key filters. Qt asks the last installed first: these see
    // keys before the completion's own filter, the template list (which
    // installs itself) before them.
    SynEdit->installEventFilter(new CaretWatch([this] { UpdateCursorPos(); }, this));
    // The callback reads templatePicker_ through `this` when the key is pressed, so the picker may
    // be created further down. Creating it earlier would change the order in which the filters see
    // keys.
    SynEdit->installEventFilter(new TemplateKey(
        SynEdit, templateList_, [this] { templatePicker_->open(); }, [this] { return scpQN->isActive(); }));
    SynEdit->installEventFilter(new AltMenuKeys(menuBar(), this));
    SynEdit->installEventFilter(new WindowShortcutsFirst(this));
    templatePicker_ = new TemplatePicker(SynEdit, templateList_);
}

// The red bar under the text: the message that stopped the check or the
// run, and its "?".
void TmForm::createErrorPanel(QWidget* parent)
{
    ErrorPanel = new QWidget(parent);
    ErrorPanel->setObjectName(QStringLiteral("ErrorPanel"));
    ErrorPanel->setMinimumHeight(15);
    ErrorPanel->setAutoFillBackground(true);
    QPalette red = ErrorPanel->palette();
    red.setColor(QPalette::Window, Qt::red);
    red.setColor(QPalette::WindowText, Qt::yellow);
    ErrorPanel->setPalette(red);
    auto* errorLayout = new QHBoxLayout(ErrorPanel);
    errorLayout->setContentsMargins(2, 0, 2, 0);
    ErrorLabel = new QLabel(ErrorPanel);
    ErrorLabel->setObjectName(QStringLiteral("ErrorLabel"));
    // A message quotes the script: never read it as markup. A long one wraps
    // rather than widening the window; it can be selected and copied.
    ErrorLabel->setTextFormat(Qt::PlainText);
    ErrorLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    ErrorLabel->setWordWrap(true);
    ErrorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    ErrorLabel->setContextMenuPolicy(Qt::DefaultContextMenu);
    QFont errorFont = fonts::pixelFont(QStringLiteral("MS Sans Serif"), 11);
    errorFont.setBold(true);
    ErrorLabel->setFont(errorFont);
    errorLayout->addWidget(ErrorLabel);
    // The message's entry in the help: what it means and how it is fixed.
    errorHelpButton_ = new QToolButton(ErrorPanel);
    errorHelpButton_->setObjectName(QStringLiteral("ErrorHelpButton"));
    errorHelpButton_->setText(QStringLiteral("?"));
    errorHelpButton_->setAutoRaise(true);
    errorHelpButton_->setFocusPolicy(Qt::NoFocus);
    errorHelpButton_->setToolTip(QStringLiteral("Что значит это сообщение и как его исправить"));
    errorHelpButton_->setFont(errorFont);
    // The anchor is read at the click, not now, so the button opens whatever showCompileError() or
    // RunPrgTimer() stored last.
    connect(errorHelpButton_, &QToolButton::clicked, this, [this] { openHelpAt(errorHelpAnchor_); });
    errorLayout->addWidget(errorHelpButton_, 0, Qt::AlignTop);
    ErrorPanel->hide();
}

void TmForm::createConsole()
{
    consoleDock_ = new QDockWidget(QStringLiteral("Консоль"), this);
    consoleDock_->setObjectName(QStringLiteral("ConsoleDock"));
    consoleDock_->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable);
    consoleDock_->setAllowedAreas(Qt::BottomDockWidgetArea | Qt::TopDockWidgetArea);
    console_ = new RunConsole(consoleDock_);
    consoleDock_->setWidget(console_);
    addDockWidget(Qt::BottomDockWidgetArea, consoleDock_);
    consoleDock_->hide();
    connect(&runControl_, &RunControl::output, console_, &RunConsole::appendOutput);
    connect(console_, &RunConsole::inputLine, this, [this](const QByteArray& line) { runControl_.writeInput(line); });
    connect(console_, &RunConsole::inputClosed, this, [this] { runControl_.closeInput(); });
    connect(console_, &RunConsole::stopRequested, this, &TmForm::StopRunClick);
    connect(console_, &RunConsole::runtimeError, this, &TmForm::showRuntimeError);
    connect(console_, &RunConsole::jumpTo, this, &TmForm::jumpToScriptPosition);
    // Alt with a letter opens a menu, or does nothing while they are
    // disabled during a run; it never types into the input line.
    console_->input()->installEventFilter(new AltMenuKeys(menuBar(), this));
    // The debugger reaches the window only through these callbacks. The one that starts a script
    // refuses while RunPrg is active, as a second run would write over the temporary file and the
    // state of the first.
    debugger_ = new Debugger(
        {this, SynEdit, dialogs_, [this] { return !RunPrg.isActive() && startRun(true); }, [this] { StopRunClick(); },
            [this](int column, int row, const QString& text) { ShowError(column, row, text); },
            [this] { ErrorPanel->hide(); }, [this] { UpdateCursorPos(); },
            [this](const QString& text, bool error) { console_->appendOutput(text.toUtf8(), error); }},
        this);
    connect(debugger_, &Debugger::status, this, [this](const QString& text) { setStatus(3, text); });
    // Not in a menu: the menus are disabled while a script runs.
    auto* stop = new QAction(QStringLiteral("Остановить"), this);
    stop->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F2));
    stop->setShortcutContext(Qt::WindowShortcut);
    connect(stop, &QAction::triggered, this, &TmForm::StopRunClick);
    addAction(stop);
}

void TmForm::createMenus()
{
    // Adds an item whose handler is a method of this window without parameters. An empty key
    // sequence leaves the item without a shortcut, as for running on servers.
    const auto item = [this](QMenu* menu, const QString& caption, const QKeySequence& keys, void (TmForm::*handler)()) {
        QAction* action = menu->addAction(caption, this, handler);
        action->setShortcut(keys);
        return action;
    };
    QMenu* file = menuBar()->addMenu(QStringLiteral("&Файл"));
    item(file, QStringLiteral("&Новый"), QKeySequence(Qt::CTRL | Qt::Key_N), &TmForm::NewFileQNClick);
    item(file, QStringLiteral("&Открыть"), QKeySequence(Qt::CTRL | Qt::Key_O), &TmForm::OpenFileQNClick);
    file->addSeparator();
    item(file, QStringLiteral("&Сохранить"), QKeySequence(Qt::CTRL | Qt::Key_S), &TmForm::SaveFileQNClick);
    item(file, QStringLiteral("Сох&ранить как ..."), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S),
        &TmForm::SaveAsFileQNClick);
    createFormatMenus(file);
    file->addSeparator();
    item(file, QStringLiteral("Печать"), QKeySequence(Qt::CTRL | Qt::Key_P), &TmForm::PrintFileQNClick);
    file->addSeparator();
    QAction* exit = item(file, QStringLiteral("В&ыход"), QKeySequence(Qt::ALT | Qt::Key_X), &TmForm::ExitQNClick);
    recentFiles_ = new RecentFiles(file, exit, this);
    connect(recentFiles_, &RecentFiles::chosen, this, &TmForm::RecentFileClick);

    const auto editorItem = [this](QMenu* menu, const QString& caption, const QKeySequence& keys, auto command) {
        // The receiver is the editor itself, so these commands call its slots directly and pass
        // through no method of this window.
        QAction* action = menu->addAction(caption, SynEdit, command);
        action->setShortcut(keys);
        return action;
    };
    QMenu* edit = menuBar()->addMenu(QStringLiteral("Правка"));
    editorItem(edit, QStringLiteral("Отменить"), QKeySequence(Qt::CTRL | Qt::Key_Z), &QsciScintilla::undo);
    // setShortcuts() replaces the single key set by the helper, so Ctrl+Y has to be listed again
    // beside Ctrl+Shift+Z.
    editorItem(edit, QStringLiteral("Повторить"), QKeySequence(Qt::CTRL | Qt::Key_Y), &QsciScintilla::redo)
        ->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Y), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)});
    edit->addSeparator();
    editorItem(edit, QStringLiteral("Вырезать"), QKeySequence(Qt::CTRL | Qt::Key_X), &QsciScintilla::cut);
    editorItem(edit, QStringLiteral("Копировать"), QKeySequence(Qt::CTRL | Qt::Key_C), &QsciScintilla::copy);
    editorItem(edit, QStringLiteral("Вставить"), QKeySequence(Qt::CTRL | Qt::Key_V), &QsciScintilla::paste);
    // Connected through a lambda because selectAll() takes a bool: given the slot itself, the
    // action would pass its checked flag, which is false here, and the selection would be removed
    // instead of made.
    editorItem(
        edit, QStringLiteral("Выделить всё"), QKeySequence(Qt::CTRL | Qt::Key_A), [this] { SynEdit->selectAll(); });
    edit->addSeparator();
    item(edit, QStringLiteral("Найти..."), QKeySequence(Qt::CTRL | Qt::Key_F), &TmForm::FindClick);
    item(edit, QStringLiteral("Найти далее"), QKeySequence(Qt::Key_F3), &TmForm::FindNextClick);
    item(edit, QStringLiteral("Найти ранее"), QKeySequence(Qt::SHIFT | Qt::Key_F3), &TmForm::FindPreviousClick);
    item(edit, QStringLiteral("Заменить..."), QKeySequence(Qt::CTRL | Qt::Key_H), &TmForm::ReplaceClick);
    edit->addSeparator();
    item(edit, QStringLiteral("Перейти к строке..."), QKeySequence(Qt::CTRL | Qt::Key_G), &TmForm::GoToLineClick);

    QMenu* run = menuBar()->addMenu(QStringLiteral("Выполнить"));
    QAction* runItem = item(run, QStringLiteral("Выполнить"), QKeySequence(Qt::Key_F9), &TmForm::RunQNClick);
    item(run, QStringLiteral("Скомпилировать"), QKeySequence(Qt::CTRL | Qt::Key_F9), &TmForm::CompilQNClick);
    item(run, QStringLiteral("Выполнить на серверах..."), QKeySequence(), &TmForm::RunOnServersClick);
    debugger_->addMenuItems(run, runItem);
    run->addSeparator();
    item(run, QStringLiteral("Консоль"), QKeySequence(Qt::Key_F12), &TmForm::ConsoleClick);
    clearConsoleAction_ = run->addAction(QStringLiteral("Очищать консоль перед запуском"));
    clearConsoleAction_->setCheckable(true);
    // The stored value is set before the signal is connected, so reading the setting does not
    // write it back.
    clearConsoleAction_->setChecked(
        usersettings::open().value(QStringLiteral("console/clearBeforeRun"), false).toBool());
    connect(clearConsoleAction_, &QAction::toggled, this,
        [](bool on) { usersettings::open().setValue(QStringLiteral("console/clearBeforeRun"), on); });

    QMenu* help = menuBar()->addMenu(QStringLiteral("?"));
    item(help, QStringLiteral("Справка"), QKeySequence(Qt::Key_F1), &TmForm::N13Click);
    help->addSeparator();
    item(help, QStringLiteral("О программе"), QKeySequence(Qt::ALT | Qt::Key_I), &TmForm::AboutQNEClick);

    // F10 moves to the menu bar, as on Windows; not in a menu.
    auto* menuKey = new QAction(this);
    menuKey->setShortcut(QKeySequence(Qt::Key_F10));
    menuKey->setShortcutContext(Qt::WindowShortcut);
    connect(menuKey, &QAction::triggered, this, &TmForm::openMenuBar);
    addAction(menuKey);
}

void TmForm::createFormatMenus(QMenu* file)
{
    // The encoding and the line ends the next save writes; status panel 2
    // shows them.
    encodingMenu_ = file->addMenu(QStringLiteral("Кодировка"));
    auto* encodings = new QActionGroup(this);
    // The order of these rows is also the order of the menu's actions, and the handler at the end
    // of this method picks the action to mark by its index: 0, 1 and 2 from top to bottom. A new
    // or moved row needs that calculation changed too.
    const struct {
        const char* caption;
        TextFormat::Encoding encoding;
        bool byteOrderMark;
    } choices[] = {
        {"UTF-8", TextFormat::Encoding::Utf8, false},
        {"UTF-8 с BOM", TextFormat::Encoding::Utf8, true},
        {"Windows-1251", TextFormat::Encoding::Windows1251, false},
    };
    for (const auto& choice : choices) {
        QAction* action = encodingMenu_->addAction(QString::fromUtf8(choice.caption));
        action->setCheckable(true);
        encodings->addAction(action);
        // `choice` is captured by value, as the array is gone when the item is clicked.
        connect(action, &QAction::triggered, this, [this, choice] {
            // Picking the format already in use must not mark the document as modified.
            if (format_.encoding == choice.encoding && format_.byteOrderMark == choice.byteOrderMark)
                return;
            format_.encoding = choice.encoding;
            format_.byteOrderMark = choice.byteOrderMark;
            // The text itself does not change, so no textChanged comes to mark the document; it is
            // done by hand, or CanClose() would let the new format go without asking.
            markModified();
        });
    }
    lineEndMenu_ = file->addMenu(QStringLiteral("Концы строк"));
    auto* lineEnds = new QActionGroup(this);
    for (const auto& [caption, lineEnd] : {std::pair {"CRLF", "\r\n"}, std::pair {"LF", "\n"}}) {
        QAction* action = lineEndMenu_->addAction(QString::fromLatin1(caption));
        action->setCheckable(true);
        lineEnds->addAction(action);
        connect(action, &QAction::triggered, this, [this, lineEnd = QString::fromLatin1(lineEnd)] {
            if (editorsetup::lineEnd(SynEdit) == lineEnd)
                return;
            // The mode is set first because the conversion below reads it back through eolMode().
            editorsetup::setLineEnd(SynEdit, lineEnd);
            // Every line of the text gets them; the change is one undo step.
            SynEdit->convertEols(SynEdit->eolMode());
            // SynEditChange() marks the document modified but leaves panel 2 alone, and a text of
            // a single line is not changed by the conversion at all, so the panel is refreshed
            // here.
            showTextFormat();
        });
    }
    // The marks follow the document.
    connect(file, &QMenu::aboutToShow, this, [this] {
        // For UTF-8 with a byte order mark this gives 1, the second row of the encoding menu.
        // Windows-1251 is tested first, so the mark counts for UTF-8 only.
        const int encoding = format_.encoding == TextFormat::Encoding::Windows1251 ? 2 : format_.byteOrderMark ? 1 : 0;
        encodingMenu_->actions()[encoding]->setChecked(true);
        const QString lineEnd = editorsetup::lineEnd(SynEdit);
        for (QAction* action : lineEndMenu_->actions())
            action->setChecked(documentfile::lineEndName(lineEnd) == action->text());
    });
}

void TmForm::markModified()
{
    // For changes to the document that are not changes to its text. The editor's own modified flag
    // stays as it is, so modified_ may be true while SynEdit->isModified() is false.
    modified_ = true;
    setStatus(1, QStringLiteral("Modified"));
    showTextFormat();
}

void TmForm::createStatusBar()
{
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("StatusBar1"));
    bar->setSizeGripEnabled(false);
    // Panel 0 shows the caret, 1 the modified mark, 2 the encoding and line ends, 3 the time of
    // the last run or the debugger's status. setStatus() and statusText() address them by these
    // numbers.
    const int widths[] = {100, 100, 100, 50};
    for (int panel = 0; panel < 4; ++panel) {
        auto* label = new QLabel(bar);
        label->setFrameShape(QFrame::StyledPanel);
        label->setFrameShadow(QFrame::Sunken);
        label->setMinimumWidth(widths[panel]);
        // The last panel takes the rest of the bar, as run times are long.
        if (panel < 3)
            label->setFixedWidth(widths[panel]);
        bar->addWidget(label, panel == 3 ? 1 : 0);
        StatusBar1 << label;
    }
}

// ---- start-up ----

void TmForm::FormCreate()
{
    // Brings the modified mark and the format panel to their first state; this needs the status
    // bar and the backup, so the constructor calls it last.
    clearModified();
    templateList_.load(textResource(QStringLiteral("AUTOCOMPLETELIST")));
    firstShowDone_ = false;
}

void TmForm::FormShow()
{
    // Runs at every show event, not just the first. Past the check below, a repeated call would
    // replace the user's document with a new one.
    SynEdit->setFocus();
    UpdateCursorPos();
    if (firstShowDone_)
        return;
    // The new document comes first, so that there is a valid one even when the argument is
    // missing, is not a file or cannot be read. Only the first argument is looked at.
    NewFileCreate();
    if (!arguments_.isEmpty()) {
        const QString path = trimmed(arguments_.first());
        if (!path.isEmpty() && QFileInfo(path).isFile())
            OpenWithCommantLine(QFileInfo(path).absoluteFilePath());
    }
    LoadTextResource();
    firstShowDone_ = true;
    // Once the window is up, so that the question has it as owner.
    QTimer::singleShot(0, this, &TmForm::offerBackups);
}

void TmForm::offerBackups()
{
    // Asks about one backup after another until the user accepts one. The window holds a single
    // document, so the first accepted text ends the loop and later records stay untouched on disk.
    for (const BackupRecord& record : DocumentBackup::abandoned(backup_->folder())) {
        const QString text = DocumentBackup::readText(record);
        const bool restore = dialogs_->askYesNo(this, QStringLiteral("Внимание!"),
            QStringLiteral("Восстановить несохранённый текст?\n\nФайл: %1\nЗаписан: %2")
                .arg(record.documentPath, record.written.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"))));
        // The record goes whatever the answer is, so that the same question is not asked again;
        // its text has been read above for that reason.
        DocumentBackup::remove(record);
        if (!restore)
            continue;
        // The restored text is unsaved work again: modified_, and backed up.
        ErrorPanel->hide();
        editortext::clear(SynEdit);
        format_ = record.format;
        // updateinf() marks the document unmodified, so here it must come before the text is set:
        // the textChanged that follows lets SynEditChange() mark the document and notify the
        // backup. loadDocument() uses the opposite order, as its text matches the file.
        updateinf(record.documentPath, record.untitled);
        watchFile(record.untitled ? QString() : record.documentPath);
        setDocumentText(text);
        debugger_->documentLoaded(record.untitled ? QString() : record.documentPath);
        SynEdit->SendScintilla(QsciScintilla::SCI_EMPTYUNDOBUFFER);
        editortext::setCaret(SynEdit, 1, 1);
        UpdateCursorPos();
        return;
    }
}

void TmForm::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    FormShow();
}

void TmForm::LoadTextResource()
{
    // loadColours() takes a file path, so the colour resource is first written out, as raw bytes
    // rather than decoded text.
    const QString colours = platform::specialFolder() + QStringLiteral("/temp_quarn_file.tmp");
    QByteArray colorer;
    textResource(QStringLiteral("COLORER"), &colorer);
    QString error;
    // The second step is tried only when the first has worked, so `error` holds the text of the
    // one that failed. A failure is reported, and the completion lists below are still loaded.
    if (!documentfile::write(colours, colorer, error) || !editorsetup::loadColours(colours, SynPas, error))
        reportError(error);
    scpQN->setLists(
        resourceLines(QStringLiteral("COMMANDLISTFORSHOW")), resourceLines(QStringLiteral("COMMANDLISTFORWRITE")));
}

// ---- document state ----

QString TmForm::documentText() const
{
    return editortext::text(SynEdit);
}

void TmForm::setDocumentText(const QString& text)
{
    editortext::setText(SynEdit, text);
}

void TmForm::NewFileCreate()
{
    // An error shown for the document that goes is no longer true.
    ErrorPanel->hide();
    // The order below matters. Setting the template raises textChanged and marks the document as
    // modified, and it also enters the undo history; so the history is emptied and updateinf()
    // called after it, or a fresh document would ask to be saved.
    editortext::clear(SynEdit);
    SynEdit->setEolMode(QsciScintilla::EolWindows);
    format_ = TextFormat {};
    format_.lineEndAfterLastLine = true;
    setDocumentText(NewDocument.join(QStringLiteral("\r\n")));
    SynEdit->SendScintilla(QsciScintilla::SCI_EMPTYUNDOBUFFER);
    updateinf(NoName, true);
    watchFile(QString());
    debugger_->documentLoaded(QString());
    editortext::setCaret(SynEdit, 12, 2);
    UpdateCursorPos();
}

void TmForm::updateinf(const QString& path, bool untitledDocument)
{
    setWindowTitle(QStringLiteral("QNEdit - ") + documentfile::bareName(path));
    // There are two marks, the editor's own flag and modified_, and both are reset. If only
    // modified_ were, SynEditChange() would still see the editor as modified at the next change,
    // even an undo back to this state.
    SynEdit->setModified(false);
    clearModified();
    untitled_ = untitledDocument;
    FileName = path;
}

void TmForm::clearModified()
{
    modified_ = false;
    setStatus(1, QStringLiteral("*"));
    showTextFormat();
    // Text that counts as unmodified needs no backup, so the one on disk is dropped here for
    // saving, loading and starting anew alike.
    if (backup_)
        backup_->discard();
}

void TmForm::showTextFormat()
{
    const bool utf8 = format_.encoding == TextFormat::Encoding::Utf8;
    const QString encoding = !utf8 ? QStringLiteral("Win-1251")
        : format_.byteOrderMark    ? QStringLiteral("UTF-8 BOM")
                                   : QStringLiteral("UTF-8");
    setStatus(2, encoding + ' ' + documentfile::lineEndName(editorsetup::lineEnd(SynEdit)));
}

void TmForm::SynEditChange()
{
    UpdateCursorPos();
    if (SynEdit->isModified()) {
        setStatus(1, QStringLiteral("Modified"));
        modified_ = true;
        // Reached at each change while the text is modified; the backup is only told, and fetches
        // the text itself through the snapshot callback.
        backup_->changed();
    }
}

void TmForm::UpdateCursorPos()
{
    setStatus(0, QString::asprintf(" %6d:%3d ", editortext::caretLine(SynEdit), editortext::caretColumn(SynEdit)));
}

QString TmForm::statusText(int panel) const
{
    // QList::value() gives a null pointer for an index that is not in the list, so an unknown
    // panel, or a call before createStatusBar(), yields an empty text instead of an invalid
    // access.
    return StatusBar1.value(panel) ? StatusBar1[panel]->text() : QString();
}

void TmForm::setStatus(int panel, const QString& text)
{
    // The caret position is sent here at each editor update, mostly unchanged while scrolling, so
    // a label is touched only when its text differs.
    if (StatusBar1.value(panel) && StatusBar1[panel]->text() != text)
        StatusBar1[panel]->setText(text);
}

void TmForm::reportError(const QString& text)
{
    dialogs_->message(this, QMessageBox::Critical, QStringLiteral("Ошибка"), text);
}

// ---- files ----

bool TmForm::writeDocument(const QString& path)
{
    // Works on a copy of the format, because savedBytes() may change the encoding when the text
    // does not fit into the chosen one. The difference is what triggers the question below, and
    // format_ keeps its value if the user declines or the write fails.
    TextFormat written = format_;
    const QByteArray bytes = documentfile::savedBytes(documentText(), written);
    if (written.encoding != format_.encoding
        && !dialogs_->askYesNo(this, QStringLiteral("Внимание!"),
            QStringLiteral("Некоторые символы скрипта нельзя записать в кодировке "
                           "Windows-1251.\nСохранить файл в кодировке UTF-8?\n"
                           "(«Нет»: файл не сохраняется.)")))
        return false;
    QString error;
    if (!documentfile::write(path, bytes, error)) {
        reportError(error);
        return false;
    }
    // Only now is the new format true of the file, so only now does it become the document's and
    // get remembered for this path.
    format_ = written;
    usersettings::rememberFormat(path, written);
    return true;
}

bool TmForm::loadDocument(const QString& path)
{
    QString text;
    TextFormat loaded;
    QString error;
    // The file is read completely before anything in the window changes, so a failed read leaves
    // the current document, its name and its undo history as they were.
    if (!documentfile::read(path, text, loaded, error)) {
        reportError(error);
        return false;
    }
    const std::optional<TextFormat> remembered = usersettings::rememberedFormat(path);
    // The null pointer stands for a path that has no remembered format.
    loaded = documentfile::keptFormat(text, loaded, remembered ? &*remembered : nullptr);
    usersettings::rememberFormat(path, loaded);
    ErrorPanel->hide();
    editortext::clear(SynEdit);
    setDocumentText(text);
    SynEdit->SendScintilla(QsciScintilla::SCI_EMPTYUNDOBUFFER);
    // New lines typed into the document should end like the existing ones, so the editor's mode
    // follows the first line end found in the text.
    editorsetup::setLineEnd(SynEdit, documentfile::firstLineEnd(text));
    format_ = loaded;
    // After the text is set, since that raised textChanged and marked the document as modified.
    // updateinf() also refreshes the format panel, so format_ and the line end must already be the
    // new ones.
    updateinf(path, false);
    watchFile(path);
    debugger_->documentLoaded(path);
    editortext::setCaret(SynEdit, 1, 1);
    UpdateCursorPos();
    recentFiles_->add(path);
    return true;
}

bool TmForm::CanClose()
{
    // True means that the current document may be replaced or closed. "Yes" leads to the save
    // dialog, even for a document that has a name, and a cancelled or failed save returns false,
    // so the caller stops and the text is kept.
    if (!modified_)
        return true;
    switch (
        dialogs_->askYesNoCancel(this, QStringLiteral("Внимание!"), QStringLiteral("Сохранить изменения в файле?"))) {
    case UserDialogs::Answer::Cancel:
        return false;
    case UserDialogs::Answer::Yes:
        return CanSave();
    default:
        // The user dropped the changes.
        backup_->discard();
        return true;
    }
}

bool TmForm::CanSave()
{
    QString preset = FileName;
    QString path;
    // Repeats until a name is settled or the dialog is cancelled. Typing "a" gives "a.qn"; if that
    // exists and the user will not replace it, the dialog opens again with "a" filled in.
    for (;;) {
        const QString chosen = dialogs_->saveFileName(this, preset, SaveFilter);
        if (chosen.isEmpty())
            return false;
        path = documentfile::withQnExtension(chosen);
        // The dialog asked about the name as typed; the ".qn" added here may
        // name another file that is already there.
        if (path == chosen || !QFileInfo::exists(path)
            || dialogs_->confirmReplace(
                this, QStringLiteral("Внимание!"), QStringLiteral("Файл %1 уже существует.\nЗаменить его?").arg(path)))
            break;
        preset = chosen;
    }
    // Name, watch, debugger and recent list change only after a successful write. If it fails, the
    // document still belongs to its old file and stays modified.
    if (!writeDocument(path))
        return false;
    updateinf(path, false);
    watchFile(path);
    debugger_->documentSaved(path);
    recentFiles_->add(path);
    return true;
}

bool TmForm::CanOpen()
{
    // Beside the current file; for a new one, beside the last file opened.
    const QStringList recent = recentFiles_->files();
    // An untitled document has only a placeholder name, which says nothing about a folder. With no
    // recent files either, the dialog starts in the home folder.
    const QString folder = !untitled_ ? QFileInfo(FileName).absolutePath()
        : recent.isEmpty()            ? QDir::homePath()
                                      : QFileInfo(recent.first()).absolutePath();
    const QString path = dialogs_->openFileName(this, folder, OpenFilter);
    if (path.isEmpty())
        return false;
    if (!QFileInfo::exists(path)) {
        dialogs_->message(nullptr, QMessageBox::Warning, QStringLiteral("Внимание!"),
            QStringLiteral("Такого файла не существует :("));
        return false;
    }
    return loadDocument(path);
}

bool TmForm::OpenWithCommantLine(const QString& path)
{
    return loadDocument(path);
}

void TmForm::NewFileQNClick()
{
    if (CanClose())
        NewFileCreate();
}

void TmForm::OpenFileQNClick()
{
    if (CanClose())
        CanOpen();
}

void TmForm::RecentFileClick(const QString& path)
{
    // Checked before CanClose(), so the user is not asked about unsaved changes for a file that
    // cannot be opened anyway.
    if (!QFileInfo(path).isFile()) {
        recentFiles_->remove(path);
        dialogs_->message(this, QMessageBox::Warning, QStringLiteral("Внимание!"),
            QStringLiteral("Файл не найден:\n%1\nОн убран из списка последних файлов.").arg(path));
        return;
    }
    if (CanClose())
        loadDocument(path);
}

void TmForm::SaveFileQNClick()
{
    // An untitled document has no file to write to, so Save becomes Save As. A named one is
    // written in place, once mayOverwriteOnDisk() has dealt with changes made by other programs.
    if (untitled_) {
        if (CanSave())
            clearModified();
        return;
    }
    if (!mayOverwriteOnDisk())
        return;
    // The flag is cleared only once the file is safely written.
    if (writeDocument(FileName)) {
        // The watch is set again after the write, and with it the bar that told of a change on
        // disk is hidden, as the file now holds the editor's version.
        watchFile(FileName);
        SynEdit->setModified(false);
        clearModified();
        debugger_->documentSaved(FileName);
    }
}

void TmForm::SaveAsFileQNClick()
{
    CanSave();
}

void TmForm::PrintFileQNClick()
{
    SynEditPrint printer;
    if (!dialogs_->setUpPrinter(this, printer))
        return;
    printTo(printer);
}

void TmForm::printTo(SynEditPrint& printer)
{
    printer.setTitle(documentfile::bareName(FileName));
    // The lines go to the printer in a hidden copy of the editor that has
    // the print highlighter: switching the screen editor's highlighter and
    // back would leave some of its styles reset (its line height grows).
    QsciScintilla copy;
    // Set before the text so that characters beyond the single-byte range are kept. Tab width and
    // margins are then matched to the screen editor, as the copy starts with QScintilla's
    // defaults.
    copy.setUtf8(true);
    editortext::setText(&copy, documentText());
    copy.setTabWidth(SynEdit->tabWidth());
    copy.setLexer(SynPasPrint);
    editorsetup::setUpMargins(&copy);
    copy.setMarginsFont(SynPasPrint->font(QsciLexerPascal::Default));
    // The painter is begun here: the printer's own printRange() reports
    // success even when the output cannot be opened.
    QPainter painter;
    if (!painter.begin(&printer) || !printer.printRange(&copy, painter)) {
        // When printing to a file the message names that file, otherwise the printer.
        const QString target = printer.outputFileName().isEmpty() ? printer.printerName() : printer.outputFileName();
        reportError(QStringLiteral("Не удалось напечатать скрипт\n%1").arg(target));
    }
}

void TmForm::ExitQNClick()
{
    close();
}

void TmForm::closeEvent(QCloseEvent* event)
{
    // FormCloseQuery: a running interpreter goes on by itself, its output
    // sent to a log file, as the console goes with the window.
    if (!CanClose()) {
        // An ignored event keeps the window open; nothing has been stopped or discarded up to this
        // point.
        event->ignore();
        return;
    }
    // The message comes before the output is detached, so the user knows the log's name while the
    // console is still there. The debugger lets go before the output does.
    if (RunPrg.isActive()) {
        dialogs_->message(this, QMessageBox::Information, QStringLiteral("Внимание!"),
            QStringLiteral("Скрипт продолжает работать после закрытия окна.\n"
                           "Его дальнейший вывод записывается в файл\n%1")
                .arg(runControl_.detachLog()));
        debugger_->detach();
        runControl_.detachOutput(1000);
    }
    // Stopped so that RunPrgTimer() cannot treat the run as finished and touch the editor of a
    // closing window.
    RunPrg.stop();
    runControl_.abandon();
    backup_->discard();
    usersettings::open().setValue(QStringLiteral("window/geometry"), saveGeometry());
    event->accept();
}

// ---- help and About ----

void TmForm::N13Click()
{
    const QStringList chm = {ExePath + QStringLiteral("quarn.chm"), ExePath + QStringLiteral("doc/quarn.chm")};
    // The first help file that exists and opens wins. If none does, the HTML help is used, and
    // only when that is missing too does the error list all the places searched.
    for (const QString& path : chm) {
        // A help file in the old format_ opens when the desktop has a viewer for it.
        if (QFileInfo(path).isFile() && platform::openUrl(QUrl::fromLocalFile(path)))
            return;
    }
    const QString index = helpfiles::htmlIndex(ExePath);
    if (index.isEmpty()) {
        reportError(QStringLiteral("Справка не найдена. Она искалась здесь:\n")
            + (chm + helpfiles::htmlCandidates(ExePath)).join(QLatin1Char('\n')));
        return;
    }
    // Context help: the entry of the routine or keyword under the caret.
    int line = 0, index_ = 0;
    // Both calls count lines and columns from 0, so the position is passed on unchanged, unlike
    // editortext's positions, which start at 1.
    SynEdit->getCursorPosition(&line, &index_);
    openHelpUrl(helpfiles::entryUrl(index, SynEdit->wordAtLineIndex(line, index_)));
}

void TmForm::openHelpAt(const QString& anchor)
{
    const QString index = helpfiles::htmlIndex(ExePath);
    if (index.isEmpty()) {
        reportError(QStringLiteral("Справка не найдена. Она искалась здесь:\n")
            + helpfiles::htmlCandidates(ExePath).join(QLatin1Char('\n')));
        return;
    }
    openHelpUrl(helpfiles::anchorUrl(index, anchor));
}

void TmForm::openHelpUrl(const QUrl& url)
{
    if (!platform::openUrl(helpfiles::openableUrl(url, platform::specialFolder())))
        reportError(QStringLiteral("Не удалось открыть справку\n%1").arg(url.toString()));
}

void TmForm::AboutQNEClick()
{
    // Created at the first use and kept as a child of the window, so later calls show the same
    // dialog again.
    if (!FAbout)
        FAbout = new TFAbout(this);
    FAbout->exec();
}

// ---- compile and run ----

void TmForm::ShowError(int column, int row, const QString& text)
{
    // The parameters are column first, then row, while setCaret() takes the row first; swapping
    // them compiles without a warning.
    ErrorLabel->setText(text);
    ErrorLabel->setToolTip(text);
    ErrorPanel->show();
    // The bar takes its height from the editor now, not at the next layout
    // pass, so that the caret is scrolled into the part that stays visible.
    centralWidget()->layout()->activate();
    editortext::setCaret(SynEdit, row, column);
    UpdateCursorPos();
}

void TmForm::showCompileError(const CheckResult& result)
{
    // The panel may still show the time of an earlier run, which does not belong to a script that
    // was refused.
    setStatus(3, QString());
    errorHelpAnchor_ = messagehelp::anchor(result.code);
    ShowError(result.column, result.line, result.text);
    // Must follow ShowError(), which sets the tooltip to the bare message; here it is replaced by
    // the longer text with meaning and fix.
    ErrorLabel->setToolTip(messagehelp::explained(result.text, result.code));
}

void TmForm::CompilQNClick()
{
    ErrorPanel->hide();
    // Checks the text in the editor, not the file, so unsaved changes are included and nothing is
    // written.
    const CheckResult result = scriptcheck::check(documentText(), format_);
    if (result.ok) {
        dialogs_->message(nullptr, QMessageBox::Information, QStringLiteral("Информация"),
            QStringLiteral("Скрипт скомпилирован без ошибок"));
        return;
    }
    showCompileError(result);
}

void TmForm::RunQNClick()
{
    // Under the debugger F9 goes on from where the script is paused.
    if (debugger_->isPaused()) {
        debugger_->resume();
        return;
    }
    if (RunPrg.isActive())
        return;
    // Reached only with no script running; whether this run is debugged is for the debugger to
    // say, for example because of its breakpoints.
    startRun(debugger_->wantsDebugger());
}

bool TmForm::startRun(bool debugged)
{
    ErrorPanel->hide();
    // The same copy of the text is checked and then written, so the interpreter gets exactly what
    // passed the check.
    const QString text = documentText();
    const CheckResult result = scriptcheck::check(text, format_);
    if (!result.ok) {
        showCompileError(result);
        return false;
    }
    // The interpreter runs a temporary copy. The document's own file is not touched, and unsaved
    // or untitled text can be run as it is.
    const QString tempPath = platform::specialFolder() + QStringLiteral("/runscript.qn");
    QString error;
    if (!documentfile::write(tempPath, scriptcheck::scriptBytes(text, format_), error)) {
        reportError(error);
        return false;
    }
    // Each failure undoes the steps before it. Here that is only the temporary file, as the editor
    // is not locked yet.
    if (debugged && !debugger_->begin(tempPath, error)) {
        QFile::remove(tempPath);
        reportError(error);
        return false;
    }
    // An error left over from an earlier run must not be shown at the end of this one.
    runtimeError_ = {};
    consoleDock_->show();
    if (clearConsoleAction_->isChecked())
        console_->clear();
    const QString shownName = untitled_ ? QStringLiteral("runscript.qn") : documentfile::bareName(FileName);
    console_->startRun(shownName, tempPath);
    // The interpreter runs in the editor's own working folder.
    console_->showRunHeader(
        QStringLiteral("--- Запуск %1, %2, папка: %3")
            .arg(shownName, QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")),
                QDir::currentPath()));
    // Locked before the launch, so that the text and the menus cannot be used between the start of
    // the process and that of the timer. A failed launch therefore has to unlock again.
    lockEditor(debugged);
    runTempFile_ = tempPath;
    // The log is named in advance because closeEvent() tells the user its name before detaching.
    // The time down to the millisecond keeps the logs of different runs apart.
    runControl_.setDetachLog(platform::specialFolder()
        + QStringLiteral("/run-%1.log")
              .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"))));
    const QStringList arguments = debugged ? debugger_->interpreterArguments() : QStringList {tempPath};
    if (!runControl_.launch(helpfiles::interpreterPath(ExePath), arguments, error)) {
        unlockEditor();
        console_->finishRun(QStringLiteral("Интерпретатор не запущен"), RunControl::elapsedText(0));
        // Disabling the editor took its focus away.
        SynEdit->setFocus();
        QFile::remove(runTempFile_);
        reportError(error);
        return false;
    }
    // Taken after the launch, so the time shown at the end leaves out the check and the writing of
    // the temporary file.
    startTime_ = QDateTime::currentDateTime();
    LockPanel->setText(
        startTime_.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss:zzz")) + QStringLiteral(" Идёт выполнение скрипта..."));
    // From here on RunPrg.isActive() reports a run. It comes last, so that none of the failure
    // paths above has a timer to stop.
    RunPrg.start();
    return true;
}

void TmForm::RunOnServersClick()
{
    // The text as it stands, checked here first, as Run does.
    ErrorPanel->hide();
    const QString text = documentText();
    const CheckResult result = scriptcheck::check(text, format_);
    if (!result.ok) {
        showCompileError(result);
        return;
    }
    // The window is made at the first use and then reused; connecting inside this block keeps one
    // jump from being delivered several times.
    if (!remoteRunWindow_) {
        remoteRunWindow_ = new RemoteRunWindow(dialogs_, this);
        connect(remoteRunWindow_, &RemoteRunWindow::jumpTo, this, [this](int row, int byteColumn) {
            activateWindow();
            jumpToScriptPosition(row, byteColumn);
        });
    }
    remoteRunWindow_->askAndStart(untitled_ ? QStringLiteral("runscript.qn") : documentfile::bareName(FileName),
        scriptcheck::scriptBytes(text, format_));
}

void TmForm::RunPrgTimer()
{
    // The event loop keeps running between ticks, so there is nothing to
    // process here while the interpreter works.
    if (runControl_.isRunning())
        return;
    // First the timer, since jumping, dropping and starting are refused while it is active; then
    // the editor, which has to be visible and enabled again to take the focus and the caret below.
    RunPrg.stop();
    unlockEditor();
    const QDateTime endTime = QDateTime::currentDateTime();
    const QString elapsed = RunControl::elapsedText(startTime_.msecsTo(endTime));
    setStatus(3, QStringLiteral("Время последнего выполнения: ") + elapsed);
    console_->finishRun(runControl_.endText(), elapsed);
    SynEdit->setFocus();
    QFile::remove(runTempFile_);
    // A run-time error is shown only now: during a plain run the editor was hidden, and the caret
    // could not be seen.
    if (runtimeError_.pending) {
        runtimeError_.pending = false;
        // The interpreter counts bytes, the editor characters. In UTF-8 three Cyrillic letters
        // take six bytes, so behind them the two columns differ by three; in Windows-1251 they
        // agree, and the message is kept as it came.
        const int column = scriptcheck::characterColumn(lineText(runtimeError_.row), runtimeError_.byteColumn, format_);
        const QString text = format_.encoding == TextFormat::Encoding::Utf8
            ? scriptcheck::withCharacterColumn(runtimeError_.text, runtimeError_.row, runtimeError_.byteColumn, column)
            : runtimeError_.text;
        errorHelpAnchor_ = messagehelp::runtimeErrorsAnchor();
        ShowError(column, runtimeError_.row, text);
    }
}

void TmForm::StopRunClick()
{
    if (!RunPrg.isActive())
        return;
    // Nothing is unlocked here. The next tick of RunPrgTimer() that finds the process gone does
    // that, so a stopped script ends the same way as one that finishes by itself.
    debugger_->terminate();
    runControl_.stop();
}

void TmForm::ConsoleClick()
{
    consoleDock_->setVisible(!consoleDock_->isVisible());
}

void TmForm::showRuntimeError(int row, int byteColumn, const QString& text)
{
    // Arrives while the script is still running, so it is only stored, for RunPrgTimer() to show
    // at the end. A later error replaces an earlier one.
    runtimeError_ = {true, row, byteColumn, text};
}

void TmForm::jumpToScriptPosition(int row, int byteColumn)
{
    // During a run the editor is hidden, or shows the debugger's current line, so the caret is
    // left alone.
    if (RunPrg.isActive())
        return;
    editortext::setCaret(SynEdit, row, scriptcheck::characterColumn(lineText(row), byteColumn, format_));
    UpdateCursorPos();
    SynEdit->setFocus();
}

QString TmForm::lineText(int row) const
{
    return editortext::lineText(SynEdit, row);
}

void TmForm::lockEditor(bool debugged)
{
    // Before enableDuringRun(), because this disables the items of every menu, including those the
    // debugger needs during its run.
    setMenusEnabled(false);
    findBar_->setEnabled(false);
    if (debugged) {
        // The script stays in view, read-only, for its breakpoints and its
        // current line.
        SynEdit->setReadOnly(true);
        debugger_->enableDuringRun();
        return;
    }
    SynEdit->setEnabled(false);
    SynEdit->hide();
    LockPanel->show();
}

void TmForm::unlockEditor()
{
    // Undoes both ways of locking, the read-only and the hidden one, so callers need not know
    // which was used. startRun() relies on this after a failed launch too.
    SynEdit->setReadOnly(false);
    SynEdit->setEnabled(true);
    setMenusEnabled(true);
    // After the menus: some of its commands apply only to a paused script.
    debugger_->runEnded();
    findBar_->setEnabled(true);
    SynEdit->show();
    LockPanel->hide();
    LockPanel->clear();
}

void TmForm::openMenuBar()
{
    menukeys::openFirstMenu(menuBar());
}

void TmForm::setMenusEnabled(bool enabled)
{
    // Every menu, and the items too: their shortcuts must not start a second
    // run either. The window's own Stop action is in no menu.
    for (QAction* menu : menuBar()->actions()) {
        // Each entry of the bar must be a menu, as menu() is used below without a check. Enabling
        // is just as sweeping, which is why unlockEditor() lets the debugger set its items
        // afterwards.
        menu->setEnabled(enabled);
        for (QAction* action : menu->menu()->actions())
            action->setEnabled(enabled);
    }
}

// ---- edit ----

void TmForm::FindClick()
{
    findBar_->showFind();
}

void TmForm::FindNextClick()
{
    findBar_->findNext();
}

void TmForm::FindPreviousClick()
{
    findBar_->findPrevious();
}

void TmForm::ReplaceClick()
{
    findBar_->showReplace();
}

void TmForm::GoToLineClick()
{
    const int lines = SynEdit->lines();
    const int line = dialogs_->askNumber(this, QStringLiteral("Перейти к строке"),
        QStringLiteral("Номер строки (1–%1):").arg(lines), editortext::caretLine(SynEdit), 1, lines);
    // Valid lines start at 1, so a smaller answer means that no line was chosen and the caret
    // stays.
    if (line < 1)
        return;
    editortext::setCaret(SynEdit, line, 1);
    UpdateCursorPos();
    SynEdit->setFocus();
}

void TmForm::recoverFromError(const QString& reason)
{
    // Two copies are made, the regular backup and a separate recovery file, so the text does not
    // depend on a single write.
    backup_->saveNow();
    // encode() gets a copy of the format, so format_ stays unchanged whatever the encoding step
    // does to it.
    TextFormat kept = format_;
    const QString saved = writeRecoveryFile(platform::specialFolder(), documentfile::encode(documentText(), kept));
    QString text = QStringLiteral("Непредвиденная ошибка: ") + reason;
    // An empty name means that no recovery file was written, and then the message must not promise
    // one.
    if (!saved.isEmpty())
        text += QStringLiteral("\nКопия скрипта сохранена в файле\n") + saved;
    reportError(text);
}

// ---- the file on disk ----

void TmForm::createChangedBar(QWidget* parent)
{
    changedBar_ = new QWidget(parent);
    changedBar_->setObjectName(QStringLiteral("ChangedBar"));
    changedBar_->setAutoFillBackground(true);
    QPalette yellow = changedBar_->palette();
    yellow.setColor(QPalette::Window, QColor(255, 240, 170));
    changedBar_->setPalette(yellow);
    auto* row = new QHBoxLayout(changedBar_);
    row->setContentsMargins(4, 2, 4, 2);
    changedLabel_ = new QLabel(changedBar_);
    row->addWidget(changedLabel_, 1);
    reloadButton_ = new QPushButton(QStringLiteral("Перезагрузить"), changedBar_);
    connect(reloadButton_, &QPushButton::clicked, this, &TmForm::reloadFromDisk);
    row->addWidget(reloadButton_);
    auto* keep = new QPushButton(QStringLiteral("Оставить мою версию"), changedBar_);
    connect(keep, &QPushButton::clicked, this, [this] {
        // The user's text is kept and the change on disk taken note of; the document itself is not
        // altered.
        diskWatch_->acknowledge();
        changedBar_->hide();
    });
    row->addWidget(keep);
    changedBar_->hide();
    diskWatch_ = new DiskWatch(this);
    connect(diskWatch_, &DiskWatch::changedOnDisk, this, &TmForm::showChangedOnDisk);
}

void TmForm::watchFile(const QString& path)
{
    // Called whenever the document or its file on disk becomes another one; an empty path stands
    // for an untitled document. The bar spoke of the state before, so it goes.
    diskWatch_->watch(path);
    changedBar_->hide();
}

void TmForm::showChangedOnDisk(DiskWatch::State state)
{
    const bool missing = state == DiskWatch::State::Missing;
    changedLabel_->setText(missing ? QStringLiteral("Файл %1 удалён или переименован другой программой.").arg(FileName)
                                   : QStringLiteral("Файл %1 изменён другой программой.").arg(FileName));
    // A missing file leaves nothing to reload, so only keeping the editor's version is offered.
    reloadButton_->setVisible(!missing);
    changedBar_->show();
}

void TmForm::reloadFromDisk()
{
    QString text;
    TextFormat loaded;
    QString error;
    // A failed read returns before the text is touched, and the bar stays, so the user can try
    // again.
    if (!documentfile::read(FileName, text, loaded, error)) {
        reportError(error);
        return;
    }
    // One step of the undo history: Ctrl+Z brings the editor's text back.
    SynEdit->SendScintilla(QsciScintilla::SCI_BEGINUNDOACTION);
    // The target is the whole document, from 0 to its length. Scintilla counts in bytes, so the
    // replacement is passed as UTF-8 with its size in bytes. Unlike loadDocument(), this neither
    // clears the editor nor empties the undo history.
    SynEdit->SendScintilla(QsciScintilla::SCI_SETTARGETRANGE, 0, SynEdit->SendScintilla(QsciScintilla::SCI_GETLENGTH));
    const QByteArray utf8 = text.toUtf8();
    SynEdit->SendScintilla(QsciScintilla::SCI_REPLACETARGET, utf8.size(), utf8.constData());
    SynEdit->SendScintilla(QsciScintilla::SCI_ENDUNDOACTION);
    editorsetup::setLineEnd(SynEdit, documentfile::firstLineEnd(text));
    format_ = loaded;
    // After the replacement, which marked the document as modified although it now equals the
    // file.
    SynEdit->setModified(false);
    clearModified();
    watchFile(FileName);
}

bool TmForm::mayOverwriteOnDisk()
{
    // A missing file is looked for on disk at this moment, while a changed one is known from the
    // watch. In both cases false means that nothing is written and the document stays modified.
    if (!QFileInfo::exists(FileName))
        return dialogs_->askYesNo(this, QStringLiteral("Внимание!"),
            QStringLiteral("Файл %1 удалён или переименован другой программой.\n"
                           "Создать его снова?")
                .arg(FileName));
    if (diskWatch_->state() == DiskWatch::State::Changed)
        return dialogs_->askYesNo(this, QStringLiteral("Внимание!"),
            QStringLiteral("Файл %1 изменён другой программой.\n"
                           "Заменить его вашей версией?")
                .arg(FileName));
    return true;
}

// ---- drops ----

void TmForm::dragEnterEvent(QDragEnterEvent* event)
{
    fileDrop_->take(event, false);
}

void TmForm::dropEvent(QDropEvent* event)
{
    fileDrop_->take(event, true);
}

bool TmForm::OpenDroppedFile(const QString& path)
{
    // A script in progress has locked the editor, and its errors refer to the text that was
    // started, so the document must not be exchanged under it.
    if (RunPrg.isActive())
        return false;
    if (!QFileInfo(path).isFile()) {
        dialogs_->message(
            this, QMessageBox::Warning, QStringLiteral("Внимание!"), QStringLiteral("Это не файл:\n%1").arg(path));
        return false;
    }
    // Raised first: the question, if any, is asked over the window.
    activateWindow();
    // The file is loaded only if the current document may go; a cancelled question leaves
    // everything in place and returns false.
    return CanClose() && loadDocument(path);
}
