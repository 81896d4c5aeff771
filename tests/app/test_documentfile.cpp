// The document file rules: the ".qn" rule, bare names, encoding detection and
// the fallback that keeps characters Windows-1251 cannot hold.

#include "app/documentfile.h"

#include <gtest/gtest.h>

using Encoding = TextFormat::Encoding;

// The ending is compared with case and only at the very end of the path.
TEST(QnExtension, AppendsUnlessTheExtensionIsExactlyLowerCaseQn)
{
    // "test.QN" gains a second ending because upper case does not match. A ".qn" in a folder name,
    // or in the middle as in "archive.qn.bak", does not count either. Both "/" and "\\" paths are
    // tried.
    const std::pair<QString, QString> cases[] = {
        {"/home/u/test", "/home/u/test.qn"},
        {"/home/u/test.qn", "/home/u/test.qn"},
        {"/home/u/test.QN", "/home/u/test.QN.qn"},
        {"/home/u/test.Qn", "/home/u/test.Qn.qn"},
        {"/home/u/test.txt", "/home/u/test.txt.qn"},
        {"/home/u/dir.qn/test", "/home/u/dir.qn/test.qn"},
        {"C:\\x\\test", "C:\\x\\test.qn"},
        {"C:\\x.qn\\test", "C:\\x.qn\\test.qn"},
        {"/home/u/archive.qn.bak", "/home/u/archive.qn.bak.qn"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(documentfile::withQnExtension(in), out) << in.toStdString();
}

TEST(BareName, IsThePartAfterTheLastSeparator)
{
    EXPECT_EQ(documentfile::bareName("/home/u/test.qn"), "test.qn");
    EXPECT_EQ(documentfile::bareName("C:\\x\\test.qn"), "test.qn");
    // No slash here, so the drive colon has to count as a separator too; a name with no separator
    // at all comes back whole.
    EXPECT_EQ(documentfile::bareName("C:test.qn"), "test.qn");
    EXPECT_EQ(documentfile::bareName("NoName.qn"), "NoName.qn");
}

TEST(Decode, TellsUtf8FromWindows1251)
{
    struct Case {
        QByteArray bytes;
        TextFormat format;
        QString text;
    };
    // CF F0 E8 is not valid UTF-8: CF starts a two-byte sequence and F0 cannot continue one, so
    // the bytes are read as Windows-1251. The mark and "ab" are separate literals because "\xBFab"
    // would be read as one long hex escape, and the explicit length 3 keeps the NUL byte inside
    // the array.
    const Case cases[] = {
        {"begin end.", {Encoding::Utf8, false}, "begin end."},
        {"\xD0\x9F\xD1\x80\xD0\xB8", {Encoding::Utf8, false}, QString::fromUtf8("При")},
        {"\xCF\xF0\xE8", {Encoding::Windows1251, false}, QString::fromUtf8("При")},
        {"\xEF\xBB\xBF"
         "ab",
            {Encoding::Utf8, true}, "ab"},
        // A second mark is text, not a marker.
        {"\xEF\xBB\xBF\xEF\xBB\xBF", {Encoding::Utf8, true}, QString(QChar(0xFEFF))},
        {QByteArray("a\0b", 3), {Encoding::Utf8, false}, QString("a") + QChar(0) + "b"},
    };
    for (const Case& c : cases) {
        // decode reports what it found through this argument; a fresh one for each case keeps an
        // earlier result from passing for a new one.
        TextFormat format;
        EXPECT_EQ(documentfile::decode(c.bytes, format), c.text) << c.bytes.toHex().toStdString();
        EXPECT_EQ(format, c.format) << c.bytes.toHex().toStdString();
    }
}

TEST(Encode, FallsBackToUtf8WhenWindows1251CannotHoldTheText)
{
    // A default TextFormat means Windows-1251, so the six Cyrillic letters become six bytes.
    TextFormat format;
    EXPECT_EQ(documentfile::encode(QString::fromUtf8("Привет"), format), QByteArray("\xCF\xF0\xE8\xE2\xE5\xF2"));
    EXPECT_EQ(format.encoding, Encoding::Windows1251);

    // The same format goes in again, still Windows-1251. encode changes it to UTF-8, which is how
    // the caller learns what the bytes really are.
    const QString japanese = QString::fromUtf8("x := '日本';");
    EXPECT_EQ(documentfile::encode(japanese, format), japanese.toUtf8());
    EXPECT_EQ(format.encoding, Encoding::Utf8);
}

TEST(FirstLineEnd, IsTheFirstOneInTheTextOrCrLf)
{
    EXPECT_EQ(documentfile::firstLineEnd("a\nb\r\n"), "\n");
    // CR LF has to be recognised as a pair, or the answer here would be a lone "\r".
    EXPECT_EQ(documentfile::firstLineEnd("a\r\nb\n"), "\r\n");
    EXPECT_EQ(documentfile::firstLineEnd("a\rb"), "\r");
    // With no line end to copy, CR LF is the default.
    EXPECT_EQ(documentfile::firstLineEnd("abc"), "\r\n");
}

// A file of ASCII text alone is valid in either encoding: it keeps the one
// it was saved or opened with; bytes that decide the encoding decide it.
TEST(KeptFormat, AsciiTextKeepsTheRememberedEncoding)
{
    TextFormat utf8;
    utf8.encoding = TextFormat::Encoding::Utf8;
    // Left at the default, which is Windows-1251.
    TextFormat cp1251;
    TextFormat utf8Bom = utf8;
    utf8Bom.byteOrderMark = true;
    struct Case {
        const char* name;
        QString text;
        TextFormat detected;
        // Null when no encoding is remembered for the file; the detected one then stands.
        const TextFormat* remembered;
        TextFormat::Encoding kept;
    };
    // Detection calls plain ASCII UTF-8, so only there may the remembered encoding win. One
    // Cyrillic letter or a byte-order mark is evidence enough to keep the detected one.
    const Case cases[] = {
        {"ASCII, remembered 1251", "begin end.", utf8, &cp1251, TextFormat::Encoding::Windows1251},
        {"ASCII, nothing remembered", "begin end.", utf8, nullptr, TextFormat::Encoding::Utf8},
        {"Cyrillic in UTF-8, remembered 1251", QString::fromUtf8("Привет"), utf8, &cp1251, TextFormat::Encoding::Utf8},
        {"Cyrillic in 1251, remembered UTF-8", QString::fromUtf8("Привет"), cp1251, &utf8,
            TextFormat::Encoding::Windows1251},
        {"a byte-order mark", "begin end.", utf8Bom, &cp1251, TextFormat::Encoding::Utf8},
    };
    for (const Case& c : cases)
        EXPECT_EQ(documentfile::keptFormat(c.text, c.detected, c.remembered).encoding, c.kept) << c.name;
}
