/*
 * Opens menus by the key pressed, whichever of two keyboard layouts is active, and puts window
 * shortcuts ahead of a widget's own keys. openMenuOfKey gathers the letters a key may mean and
 * compares them with the underlined letter of each menu; AltMenuKeys calls it from an event
 * filter. WindowShortcutsFirst is a separate filter for the earlier ShortcutOverride event. Both
 * act only on objects they are installed on and hold plain pointers, so the bar and the window
 * must still exist when events arrive.
 */
#include "app/menukeys.h"

#include <QKeyEvent>
#include <QMainWindow>
#include <QMenuBar>

namespace menukeys {

namespace {

    // The Latin and the Cyrillic letter on each key of a Russian keyboard.
    const std::pair<char, char16_t> KeyLetters[] = {
        {'Q', u'Й'},
        {'W', u'Ц'},
        {'E', u'У'},
        {'R', u'К'},
        {'T', u'Е'},
        {'Y', u'Н'},
        {'U', u'Г'},
        {'I', u'Ш'},
        {'O', u'Щ'},
        {'P', u'З'},
        {'[', u'Х'},
        {']', u'Ъ'},
        {'A', u'Ф'},
        {'S', u'Ы'},
        {'D', u'В'},
        {'F', u'А'},
        {'G', u'П'},
        {'H', u'Р'},
        {'J', u'О'},
        {'K', u'Л'},
        {'L', u'Д'},
        {';', u'Ж'},
        {'\'', u'Э'},
        {'Z', u'Я'},
        {'X', u'Ч'},
        {'C', u'С'},
        {'V', u'М'},
        {'B', u'И'},
        {'N', u'Т'},
        {'M', u'Ь'},
        {',', u'Б'},
        {'.', u'Ю'},
        {'`', u'Ё'},
    };

    // The letters the pressed key stands for on either layout, upper case.
    QList<QChar> keyLetters(const QKeyEvent* key)
    {
        // An event may carry no text; the null character then stands first in the list and the key
        // code alone finds the row.
        const QChar typed = key->text().isEmpty() ? QChar() : key->text()[0].toUpper();
        QList<QChar> letters {typed};
        for (const auto& [latin, cyrillic] : KeyLetters) {
            // Qt's key codes for letters equal the upper-case character codes, so they compare
            // directly with the table. A typed "ф" becomes "Ф", meets the row of 'A' in the second
            // branch and adds both letters. Repeated letters do no harm, as the list is only
            // searched.
            if (typed == QChar(latin) || key->key() == latin)
                letters << QChar(cyrillic) << QChar(latin);
            else if (typed == QChar(cyrillic) || key->key() == int(cyrillic))
                letters << QChar(latin) << QChar(cyrillic);
        }
        return letters;
    }

    // The underlined letter of a caption: the one after "&".
    QChar mnemonic(const QString& caption)
    {
        const qsizetype at = caption.indexOf('&');
        return at >= 0 && at + 1 < caption.size() ? caption[at + 1].toUpper() : QChar();
    }

} // namespace

bool openMenuOfKey(QMenuBar* bar, const QKeyEvent* key)
{
    const QList<QChar> letters = keyLetters(key);
    for (QAction* menu : bar->actions()) {
        const QChar letter = mnemonic(menu->text());
        // The null test matters: a caption without "&" gives a null letter, and the list contains
        // one too when the event had no text, so the two would match.
        if (!letter.isNull() && menu->isEnabled() && letters.contains(letter)) {
            bar->setActiveAction(menu);
            return true;
        }
    }
    return false;
}

void openFirstMenu(QMenuBar* bar)
{
    for (QAction* menu : bar->actions()) {
        if (menu->isEnabled()) {
            bar->setActiveAction(menu);
            return;
        }
    }
}

} // namespace menukeys

AltMenuKeys::AltMenuKeys(QMenuBar* bar, QObject* parent) : QObject(parent), bar_(bar) { }

bool AltMenuKeys::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    // Ctrl+Alt is let through because Windows reports AltGr that way, and AltGr types characters.
    // Keys without printable text, such as Alt+Left, also go on to the widget.
    if ((key->modifiers() & Qt::AltModifier) && !(key->modifiers() & Qt::ControlModifier) && !key->text().isEmpty()
        && key->text()[0].isPrint()) {
        menukeys::openMenuOfKey(bar_, key);
        // Consumed even when no menu has the letter; otherwise the widget would receive the key
        // press.
        return true;
    }
    return QObject::eventFilter(watched, event);
}

WindowShortcutsFirst::WindowShortcutsFirst(QMainWindow* window) : QObject(window), window_(window) { }

bool WindowShortcutsFirst::eventFilter(QObject* watched, QEvent* event)
{
    // Qt sends this event before the key press; a widget that accepts it gets the key as ordinary
    // input and the shortcut does not fire.
    if (event->type() != QEvent::ShortcutOverride)
        return QObject::eventFilter(watched, event);
    const QKeySequence pressed(static_cast<QKeyEvent*>(event)->keyCombination());
    QList<QAction*> actions = window_->actions();
    // Goes one level deep: the entries of a submenu are not collected. A bar action without a menu
    // is skipped.
    for (QAction* menu : window_->menuBar()->actions())
        if (menu->menu())
            actions += menu->menu()->actions();
    for (const QAction* action : actions)
        if (action->shortcuts().contains(pressed)) {
            // Ignored, the override goes back to the shortcut system.
            event->ignore();
            // True keeps the event from the widget, which could otherwise accept it and claim the
            // key.
            return true;
        }
    return QObject::eventFilter(watched, event);
}
