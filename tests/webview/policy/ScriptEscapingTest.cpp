// The escapers checked in a real JavaScript engine and a JSON parser: every
// value comes back exactly, and nothing in it can end the literal early.
#include "webview/policy/ScriptEscaping.h"

#include <QJSEngine>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace zelm::webview {
namespace {

// Builds the string one UTF-16 code unit at a time, with no decoding step in between, so a list
// can hold U+0000 or half of a surrogate pair and the value keeps it unchanged.
QString units(std::initializer_list<char16_t> list)
{
    QString s;
    for (char16_t u : list)
        s += QChar(u);
    return s;
}

// Shared input of the engine test and the Qt JSON test. Several entries close a quote or a script
// element and then assign to pwned; if such text left its literal, evaluate() would see an error,
// a result that is not a string, or a defined pwned. The null QString at the head compares equal
// to the empty string that comes back.
QList<QString> nastyValues()
{
    return {
        QString(),
        QStringLiteral("dark"),
        QStringLiteral("it's"),
        QStringLiteral("say \"hi\""),
        QStringLiteral("back\\slash\\"),
        QStringLiteral("line\nbreak\r\nend"),
        QStringLiteral("tab\tform\fback\b"),
        units({0x2028, u'a', 0x2029}),
        QStringLiteral("</script><script>window.pwned=1</script>"),
        QStringLiteral("<!-- --> ]]>"),
        units({0x0, 0x1, 0x1f, 0x7f, 0x85}),
        QStringLiteral("'); window.pwned = 1; ('"),
        QStringLiteral("\"); window.pwned = 1; (\""),
        QStringLiteral("${window.pwned = 1}`"),
        QStringLiteral("\\u0041\\x41\\"),
        QStringLiteral("caf\u00e9 \u65e5\u672c \U0001F600"),
        units({0xD800}),                 // lone high surrogate
        units({0xDC00, u'x'}),           // lone low surrogate
        units({0xDC00, 0xD800}),         // reversed pair
        units({u'a', 0xD83D}),           // high surrogate at the end
        units({0xFEFF, 0xFFFE, 0xFFFF}),
    };
}

// A high half followed by a low half counts as one character, and the extra ++i steps over its
// second unit. What remains is unpaired: {0xDC00, 0xD800} fails at index 0 because a low half
// comes first, and {'a', 0xD83D} fails at index 1 because the bounds check finds no partner.
bool hasLoneSurrogate(const QString &s)
{
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s.at(i);
        if (c.isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            return true;
    }
    return false;
}

// Characters that must never appear raw in script text built from a value.
void expectNoRawDangerous(const QString &escaped)
{
    EXPECT_FALSE(hasLoneSurrogate(escaped));
    for (QChar c : escaped) {
        const char16_t u = c.unicode();
        // Barring both angle brackets rules out a closing script tag, a comment opener and a CDATA
        // end at once. U+2028 and U+2029 count as line terminators in JavaScript source.
        EXPECT_FALSE(u < 0x20 || u == 0x7f || u == 0x2028 || u == 0x2029 || u == u'<' || u == u'>')
            << "raw U+" << std::hex << unsigned(u);
    }
}

// The engine's global object is the state shared by the helpers: pwned marks code that ran out of
// a literal, and lit carries text to JSON.parse. GoogleTest builds a new fixture, and so a new
// engine, for each test, but within one test the object lives across all values.
class ScriptEscapingTest : public ::testing::Test {
protected:
    // The value of a script expression, or a failure naming the script.
    QString evaluate(const QString &expression)
    {
        // A default QJSValue is undefined, so a mark left by one script cannot fail the next one.
        // Only pwned is cleared, which is why expectRoundTrip() can set lit before it calls in
        // here.
        engine.globalObject().setProperty(QStringLiteral("pwned"), QJSValue());
        const QJSValue value = engine.evaluate(expression);
        EXPECT_FALSE(value.isError()) << value.toString().toStdString() << " in " << expression.toStdString();
        // Without this check a number or an object could pass as a match, since toString() below
        // converts whatever came back.
        EXPECT_TRUE(value.isString()) << expression.toStdString();
        EXPECT_TRUE(engine.globalObject().property(QStringLiteral("pwned")).isUndefined()) << expression.toStdString();
        return value.toString();
    }

    void expectRoundTrip(const QString &value)
    {
        // The two escapers differ in their quotes: the literal brings its own double quotes, while
        // the escaped text is only the inside and gets single quotes from the caller.
        const QString literal = jsStringLiteral(value);
        const QString escaped = jsStringEscaped(value);
        expectNoRawDangerous(literal);
        expectNoRawDangerous(escaped);

        EXPECT_EQ(evaluate(literal), value);
        EXPECT_EQ(evaluate(u'\'' + escaped + u'\''), value);
        // Spliced into a statement, as the scripts do.
        EXPECT_EQ(evaluate(QStringLiteral("(function () { var v = %1; return v; })()").arg(literal)), value);
        EXPECT_EQ(evaluate(QStringLiteral("(function () { var v = '%1'; return v; })()").arg(escaped)), value);

        // The literal is JSON too: the page's own parser reads it back.
        engine.globalObject().setProperty(QStringLiteral("lit"), literal);
        // Here the literal is data and no longer source. JSON is stricter than JavaScript: a \'
        // escape is legal in a script string but an error in JSON, so the literal has to leave an
        // apostrophe bare.
        EXPECT_EQ(evaluate(QStringLiteral("JSON.parse(lit)")), value);
    }

    QJSEngine engine;
};

TEST_F(ScriptEscapingTest, NastyValuesRoundTripInTheEngine)
{
    for (const QString &value : nastyValues()) {
        SCOPED_TRACE(value.toUtf8().toStdString());
        expectRoundTrip(value);
    }
}

TEST_F(ScriptEscapingTest, LiteralsParseWithQtJson)
{
    for (const QString &value : nastyValues()) {
        if (hasLoneSurrogate(value))
            continue; // not representable in UTF-8 JSON text; the engine test covers them
        QJsonParseError error{};
        // The literal is wrapped in brackets because a QJsonDocument holds an array or an object
        // at its top level; the value is then read back as element 0.
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("[") + jsStringLiteral(value).toUtf8() + "]", &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << jsStringLiteral(value).toStdString();
        EXPECT_EQ(doc.array().at(0).toString(), value);
    }
}

TEST_F(ScriptEscapingTest, RandomValuesRoundTrip)
{
    // The fixed seed makes each run produce the same 300 values, so the number in the trace is
    // enough to find a failing one again.
    QRandomGenerator random(20261214);
    const QList<char16_t> pool = {u'\'', u'"', u'\\', u'\n', u'\r', 0x0, 0x1b, 0x7f, 0x2028, 0x2029, u'<',
                                  u'>', u'/', u'`', u'$', u'{', 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xFEFF, u'a'};
    for (int n = 0; n < 300; ++n) {
        QString value;
        const int length = random.bounded(0, 24);
        for (int i = 0; i < length; ++i) {
            // About one unit in three comes from the whole range 0x20 to 0xFFFF and the rest from
            // the pool of hard cases. The pool holds the first and last unit of both surrogate
            // halves, so valid pairs and broken ones both arise by chance. Lengths run from 0 to
            // 23.
            if (random.bounded(3) == 0)
                value += QChar(char16_t(random.bounded(0x20, 0x10000)));
            else
                value += QChar(pool.at(random.bounded(pool.size())));
        }
        SCOPED_TRACE(n);
        expectRoundTrip(value);
    }
}

TEST_F(ScriptEscapingTest, PlainTextStaysReadable)
{
    EXPECT_EQ(jsStringEscaped(QStringLiteral("it's")), QStringLiteral("it\\'s"));
    EXPECT_EQ(jsStringEscaped(QStringLiteral("a\\b")), QStringLiteral("a\\\\b"));
    EXPECT_EQ(jsStringLiteral(QStringLiteral("a\"b\nc")), QStringLiteral("\"a\\\"b\\nc\""));
    EXPECT_EQ(jsStringLiteral(QStringLiteral("it's")), QStringLiteral("\"it's\""));
    EXPECT_EQ(jsStringLiteral(QString()), QStringLiteral("\"\""));
    EXPECT_EQ(jsStringLiteral(QStringLiteral("caf\u00e9 \U0001F600")), QStringLiteral("\"caf\u00e9 \U0001F600\""));
    EXPECT_EQ(jsStringLiteral(units({0x2028, u'<', 0xD800, 0xFEFF})), QStringLiteral("\"\\u2028\\u003c\\ud800\\ufeff\""));
}

} // namespace
} // namespace zelm::webview
