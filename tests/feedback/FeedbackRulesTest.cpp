// The feedback window's pure rules: MIME types, the submit and paste keys,
// which upload addresses are allowed, and what the diagnostics step sends.
#include "FeedbackFixture.h"

#include <gtest/gtest.h>

using namespace zelm;
using namespace zelm::test;
using feedback::FeedbackKeyboardShortcut;

namespace {

// Takes ints because a value such as 0x89 in a braced list of char would be a narrowing error
// where char is signed.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(static_cast<char>(v));
    return out;
}

QByteArray ftyp(const char brand[5])
{
    // The explicit length keeps the leading zero bytes, which would otherwise end the string at
    // once. The result is 4 + 4 + 4 = 12 bytes, and brand must supply four characters, hence the
    // padding in "qt  ".
    return QByteArray("\x00\x00\x00\x18", 4) + "ftyp" + QByteArray(brand, 4);
}

} // namespace

TEST(FeedbackMimeType, NamesAndBytes)
{
    struct Case {
        const char *what;
        QByteArray data;
        // Without a value there is no file name at all, and the type has to come from the bytes.
        std::optional<QString> name;
        const char *expected;
    };
    const QByteArray png = bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0x0D});
    // The name is tried first and the bytes second. "notes.txt" with PNG data stays text/plain,
    // while "capture.zzqq" has no known type and falls through to the bytes. The last non-empty
    // piece between dots counts, so "shot.png." still yields png and "README" is itself the piece
    // looked up. The short rows sit just below a limit: five bytes of GIF89a, or eleven of the
    // twelve that ftyp needs, give the generic type.
    const Case cases[] = {
        {"extension wins over bytes", png, QStringLiteral("notes.txt"), "text/plain"},
        {"extension is case-insensitive", {}, QStringLiteral("Photo.JPG"), "image/jpeg"},
        {"last piece of a double extension", {}, QStringLiteral("archive.tar.gz"), "application/gzip"},
        {"empty pieces dropped", png, QStringLiteral("shot.png."), "image/png"},
        {"README is looked up as an extension, then sniffed", bytes({0xFF, 0xD8, 0xFF}), QStringLiteral("README"),
         "image/jpeg"},
        {"unknown extension falls back to bytes", png, QStringLiteral("capture.zzqq"), "image/png"},
        {"nameless PNG", png, std::nullopt, "image/png"},
        {"exactly FF D8 FF is JPEG", bytes({0xFF, 0xD8, 0xFF}), std::nullopt, "image/jpeg"},
        {"two bytes", bytes({0xFF, 0xD8}), std::nullopt, "application/octet-stream"},
        {"GIF89 needs six bytes", QByteArray("GIF89"), std::nullopt, "application/octet-stream"},
        {"GIF89a", QByteArray("GIF89a"), std::nullopt, "image/gif"},
        {"0x89 without PNG skips to the last test", bytes({0x89, 0xD8, 0xFF, 0x00, 'G', 'I'}), std::nullopt,
         "application/octet-stream"},
        {"HEIC brand", ftyp("heic"), std::nullopt, "image/heic"},
        {"HEIX brand", ftyp("heix"), std::nullopt, "image/heic"},
        {"HEIF brand", ftyp("mif1"), std::nullopt, "image/heif"},
        {"AVIF brand", ftyp("avif"), std::nullopt, "image/avif"},
        {"MP4 brand", ftyp("isom"), std::nullopt, "video/mp4"},
        {"MP4 v2 brand", ftyp("mp42"), std::nullopt, "video/mp4"},
        {"QuickTime brand", ftyp("qt  "), std::nullopt, "video/quicktime"},
        {"audio brand", ftyp("M4A "), std::nullopt, "audio/mp4"},
        {"unknown brand is not an image", ftyp("zzzz"), std::nullopt, "application/octet-stream"},
        {"ftyp needs twelve bytes", ftyp("heic").left(11), std::nullopt, "application/octet-stream"},
        {"plain text bytes", QByteArray("hello world!"), std::nullopt, "application/octet-stream"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SendFeedbackView::mimeType(c.data, c.name), QString::fromLatin1(c.expected)) << c.what;
}

TEST(FeedbackKeys, SubmitAndPasteTable)
{
    using M = Qt::KeyboardModifier;
    struct Case {
        const char *what;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool submit;
        bool paste;
    };
    // Control must be held, and the keypad flag does not get in the way, since keypad Enter
    // carries it. Shift, Alt or Meta on top of Control turns the submit shortcut off, and Shift
    // does the same for paste.
    const Case cases[] = {
        {"Ctrl+Return", Qt::Key_Return, M::ControlModifier, true, false},
        {"Ctrl+keypad Enter", Qt::Key_Enter, M::ControlModifier | M::KeypadModifier, true, false},
        {"Return alone", Qt::Key_Return, M::NoModifier, false, false},
        {"Shift+Ctrl+Return", Qt::Key_Return, M::ShiftModifier | M::ControlModifier, false, false},
        {"Alt+Ctrl+Return", Qt::Key_Return, M::AltModifier | M::ControlModifier, false, false},
        {"Meta+Ctrl+Return", Qt::Key_Return, M::MetaModifier | M::ControlModifier, false, false},
        {"Alt+Return", Qt::Key_Return, M::AltModifier, false, false},
        {"Ctrl+Space", Qt::Key_Space, M::ControlModifier, false, false},
        {"Ctrl+V", Qt::Key_V, M::ControlModifier, false, true},
        {"Shift+Ctrl+V", Qt::Key_V, M::ShiftModifier | M::ControlModifier, false, false},
        {"V alone", Qt::Key_V, M::NoModifier, false, false},
        {"Alt+V", Qt::Key_V, M::AltModifier, false, false},
    };
    for (const Case &c : cases) {
        // Both predicates run on each row, so a submit key that also counted as paste, or the
        // reverse, would fail.
        EXPECT_EQ(FeedbackKeyboardShortcut::isSubmit(c.key, c.modifiers), c.submit) << c.what;
        EXPECT_EQ(FeedbackKeyboardShortcut::isPaste(c.key, c.modifiers), c.paste) << c.what;
    }
}

TEST(FeedbackDiagnostics, BundleThenTextLogThenNothing)
{
    // One source serves the whole test, so its counters and its zip and logs results carry over
    // from step to step.
    FakeDiagnostics source;
    const telemetry::DiagnosticsReporter reporter{QStringLiteral("u"), std::nullopt, QStringLiteral("Ada")};

    auto bundle = feedback::prepareDiagnosticsBlob(source, reporter);
    // Stops the test when nothing was prepared, because the next line dereferences the optional.
    ASSERT_TRUE(bundle.prepared);
    EXPECT_EQ(bundle.prepared->contentType, "application/zip");
    // In the order the fake stores them: 6 hours in slices of 1 hour, a timeout of 30 and a limit
    // of 8388608 bytes, which is 8 * 1024 * 1024.
    EXPECT_EQ(source.lastArgs, (std::vector<double>{6, 1, 30, 8388608}));
    ASSERT_TRUE(source.lastReporter);
    EXPECT_EQ(source.lastReporter->name, QStringLiteral("Ada"));
    // A usable bundle ends the search; the text log is not collected as well.
    EXPECT_EQ(source.logCalls, 0);

    // An empty archive counts as none; its error is passed on for the log.
    source.zip = {QByteArray(), QStringLiteral("zelm-diagnostics.zip"), QStringLiteral("zip produced no data"), {}};
    auto text = feedback::prepareDiagnosticsBlob(source, std::nullopt);
    ASSERT_TRUE(text.prepared);
    EXPECT_EQ(text.prepared->contentType, "text/plain");
    EXPECT_EQ(text.prepared->data, "app log text");
    EXPECT_EQ(text.bundleError, QStringLiteral("zip produced no data"));
    // The text log covers the same 6 hours as the bundle.
    EXPECT_EQ(source.lastLogHours, 6);

    // The zip result is still the empty one from above, so both remaining cases reach the text
    // log. An empty log and a missing log with an error are treated alike: nothing is prepared for
    // upload.
    source.logs = {QString(), std::nullopt};
    EXPECT_FALSE(feedback::prepareDiagnosticsBlob(source, std::nullopt).prepared);
    source.logs = {std::nullopt, QStringLiteral("journal unavailable")};
    EXPECT_FALSE(feedback::prepareDiagnosticsBlob(source, std::nullopt).prepared);
}
