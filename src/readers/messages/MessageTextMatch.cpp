#include "readers/messages/MessageTextMatch.h"

#include "readers/messages/AttributedBodyParser.h"
#include "readers/sqlite/SqliteError.h"

#include <sqlite3.h>

#include <array>
#include <span>
#include <string>

namespace zelm {

namespace {

constexpr unsigned char foldAscii(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// The query, ready to be looked for in row after row: Boyer-Moore-Horspool
// over bytes with ASCII letters folded. Built once per statement and kept as
// SQLite's auxiliary data of the query argument.
class Needle {
public:
    explicit Needle(std::string_view query) : m_folded(query.size(), '\0')
    {
        for (std::size_t i = 0; i < query.size(); ++i)
            m_folded[i] = static_cast<char>(foldAscii(static_cast<unsigned char>(query[i])));
        m_skip.fill(m_folded.size());
        for (std::size_t i = 0; i + 1 < m_folded.size(); ++i) {
            const auto c = static_cast<unsigned char>(m_folded[i]);
            m_skip[c] = m_folded.size() - 1 - i;
            if (c >= 'a' && c <= 'z')
                m_skip[c - ('a' - 'A')] = m_skip[c];
        }
    }

    bool foundIn(std::string_view text) const
    {
        const std::size_t n = m_folded.size();
        if (n == 0)
            return true;
        for (std::size_t at = 0; n <= text.size() && at <= text.size() - n;) {
            std::size_t i = n - 1;
            while (foldAscii(static_cast<unsigned char>(text[at + i])) == static_cast<unsigned char>(m_folded[i])) {
                if (i == 0)
                    return true;
                --i;
            }
            at += m_skip[static_cast<unsigned char>(text[at + n - 1])];
        }
        return false;
    }

private:
    std::string m_folded;
    std::array<std::size_t, 256> m_skip{};
};

std::string_view textOf(sqlite3_value *value)
{
    const auto *p = reinterpret_cast<const char *>(sqlite3_value_text(value));
    return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_value_bytes(value))) : std::string_view();
}

void messageContains(sqlite3_context *context, int, sqlite3_value **args)
{
    // SQLite drops the searcher when the query argument changes, so one
    // built for this statement's bound query is reused row after row.
    auto *needle = static_cast<Needle *>(sqlite3_get_auxdata(context, 2));
    if (!needle) {
        try {
            needle = new Needle(textOf(args[2]));
        } catch (...) {
            sqlite3_result_error_nomem(context);
            return;
        }
        sqlite3_set_auxdata(context, 2, needle, [](void *p) { delete static_cast<Needle *>(p); });
        // SQLite may drop it at once (and has then deleted it): ask again.
        needle = static_cast<Needle *>(sqlite3_get_auxdata(context, 2));
        if (!needle) {
            sqlite3_result_error_nomem(context);
            return;
        }
    }

    bool found = false;
    if (sqlite3_value_type(args[0]) != SQLITE_NULL) {
        found = needle->foundIn(textOf(args[0]));
    } else if (sqlite3_value_type(args[1]) != SQLITE_NULL) {
        const auto *p = static_cast<const std::uint8_t *>(sqlite3_value_blob(args[1]));
        const std::span<const std::uint8_t> body(p, p ? static_cast<std::size_t>(sqlite3_value_bytes(args[1])) : 0);
        // The decoded text is a run of the archive's bytes, so an archive
        // that does not hold the query cannot show it: most bodies are
        // ruled out without decoding.
        const std::string_view raw(reinterpret_cast<const char *>(body.data()), body.size());
        if (!body.empty() && needle->foundIn(raw)) {
            try {
                const auto text = AttributedBodyParser::parseAttributedBody(body);
                found = text && needle->foundIn(*text);
            } catch (...) {
                // Nothing may unwind through SQLite's frames.
                sqlite3_result_error_nomem(context);
                return;
            }
        }
    }
    sqlite3_result_int(context, found ? 1 : 0);
}

} // namespace

void MessageTextMatch::registerOn(sqlite3 *db)
{
    const int rc = sqlite3_create_function_v2(db, sqlFunction, 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                              nullptr, &messageContains, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        throw SqliteError(rc, sqlite3_errmsg(db));
}

bool MessageTextMatch::contains(std::string_view text, std::string_view query)
{
    return Needle(query).foundIn(text);
}

} // namespace zelm
