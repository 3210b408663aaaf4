/*
 * Turns SVG path text into a QPainterPath fitted to a target rectangle. tokenize() first splits
 * the whole text into letters and numbers or rejects it, then a Reader walks the tokens command by
 * command. The Reader keeps the pen in viewBox units and converts points through map() as it adds
 * them to the path. A failure at either stage gives nullopt, not a partial path. A Reader's
 * position and path are never reset, so each one serves a single run().
 */
#include "design/icons/ZelmSVGPathParser.h"

#include <QChar>
#include <QByteArray>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <numbers>
#include <string>
#include <vector>

namespace zelm {

namespace {

struct Token {
    char command = 0; // a command letter, or 0 for a number
    double number = 0;
};

// Q and T are not in the set, so text with quadratic curves is rejected by tokenize() instead of
// being drawn without them.
bool isCommandLetter(char c)
{
    switch (c) {
    case 'M': case 'm': case 'L': case 'l': case 'H': case 'h': case 'V': case 'v':
    case 'C': case 'c': case 'S': case 's': case 'A': case 'a': case 'Z': case 'z':
        return true;
    default:
        return false;
    }
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// White space, line ends (any Unicode separator) and commas may stand between
// tokens; returns false at a character that is none of them or bad UTF-8.
bool skipSeparators(std::string_view s, std::size_t &i)
{
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == ',' || c == ' ' || (c >= 0x09 && c <= 0x0D)) {
            ++i;
            continue;
        }
        if (c < 0x80)
            return true;
        // Decode one UTF-8 sequence to see whether it is a Unicode space.
        int length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
        if (length == 0 || i + length > s.size())
            return false;
        // The mask keeps the lead byte's payload bits. For E2 80 83 it leaves 2, and the two
        // continuation bytes extend that to 0x80 and then 0x2003, an em space.
        char32_t cp = c & (0x7F >> length);
        for (int k = 1; k < length; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // A well-formed character that is no space also returns true, with i still on it;
        // tokenize() then rejects it because it starts no token.
        if (!QChar::isSpace(cp))
            return true;
        i += length;
    }
    return true;
}

// The C locale's reading of a decimal number (the application's own locale may
// use a comma for the point).
double parseNumber(std::string_view text)
{
    std::string_view digits = text;
    // from_chars accepts a leading minus but not a plus.
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error == std::errc() && end == digits.data() + digits.size())
        return value;
    // Out of range: strtod tells overflow (infinite) from underflow (zero).
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    // strtod_l needs a terminated string, which a view into the path text is not.
    const std::string copy(text);
    return strtod_l(copy.c_str(), nullptr, cLocale);
}

// Splits the text into command letters and numbers, as the pattern
// [MmLlHhVvCcSsAaZz]|[+-]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][+-]?[0-9]+)?
// matches it; fails on anything else between tokens and on infinite numbers.
std::optional<std::vector<Token>> tokenize(std::string_view s)
{
    std::vector<Token> tokens;
    tokens.reserve(s.size() / 3 + 1);
    std::size_t i = 0;
    while (true) {
        if (!skipSeparators(s, i))
            return std::nullopt;
        if (i >= s.size())
            return tokens;
        const char c = s[i];
        if (isCommandLetter(c)) {
            tokens.push_back(Token{c, 0});
            ++i;
            continue;
        }
        std::size_t p = i;
        if (s[p] == '+' || s[p] == '-')
            ++p;
        const std::size_t intStart = p;
        while (p < s.size() && isDigit(s[p]))
            ++p;
        // Numbers need no separator between them. 1.5.5 reads as 1.5 and .5, since the second
        // point ends the first number, and 9-2 as 9 and -2, since a sign outside an exponent
        // starts a new one.
        if (p > intStart) {
            if (p < s.size() && s[p] == '.') {
                ++p;
                while (p < s.size() && isDigit(s[p]))
                    ++p;
            }
        } else if (p + 1 < s.size() && s[p] == '.' && isDigit(s[p + 1])) {
            p += 2;
            while (p < s.size() && isDigit(s[p]))
                ++p;
        } else {
            return std::nullopt;
        }
        if (p < s.size() && (s[p] == 'e' || s[p] == 'E')) {
            // An e belongs to the number only with digits behind it. Otherwise p stays in front of
            // it and the next round fails there, as e is no command letter.
            std::size_t q = p + 1;
            if (q < s.size() && (s[q] == '+' || s[q] == '-'))
                ++q;
            if (q < s.size() && isDigit(s[q])) {
                while (q < s.size() && isDigit(s[q]))
                    ++q;
                p = q;
            }
        }
        const double value = parseNumber(s.substr(i, p - i));
        // Overflow such as 1e999 arrives as infinity and fails the whole text; underflow such as
        // 1e-999 arrives as 0 and is kept.
        if (!std::isfinite(value))
            return std::nullopt;
        tokens.push_back(Token{0, value});
        i = p;
    }
}

struct Vec {
    double x = 0;
    double y = 0;
};
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
Vec operator*(double k, Vec a) { return {k * a.x, k * a.y}; }
bool operator==(Vec a, Vec b) { return a.x == b.x && a.y == b.y; }

// Executes the tokens against one pen position. It refers to the caller's token list without
// copying it, so that list must outlive the reader.
class Reader {
public:
    // A viewBox side that is 1 or less, or NaN, counts as 1, which keeps map() from dividing by
    // zero.
    Reader(const std::vector<Token> &tokens, const QRectF &rect, const QSizeF &viewBox)
        : m_tokens(tokens), m_rect(rect),
          m_viewWidth(viewBox.width() > 1 ? viewBox.width() : 1),
          m_viewHeight(viewBox.height() > 1 ? viewBox.height() : 1)
    {
        m_path.setFillRule(Qt::WindingFill);
    }

    // Each round executes one command. A round that meets a number where a letter could stand
    // repeats the last command, so L1 2 3 4 draws two lines. The loop ends because a repeated
    // command consumes at least one number or fails.
    std::optional<QPainterPath> run()
    {
        if (m_tokens.empty() || (m_tokens.front().command != 'M' && m_tokens.front().command != 'm'))
            return std::nullopt;
        char command = 0;
        while (m_index < m_tokens.size()) {
            bool readLetter = false;
            if (m_tokens[m_index].command != 0) {
                command = m_tokens[m_index].command;
                ++m_index;
                readLetter = true;
                if (m_index == m_tokens.size() && command != 'Z' && command != 'z')
                    return std::nullopt;
            }
            // Z takes no parameters: a number after it cannot repeat it.
            if (!readLetter && (command == 'Z' || command == 'z'))
                return std::nullopt;
            // The control point is cleared before each command and set again only by C and S, so S
            // mirrors it only when it directly follows one of them.
            const bool hadControl = m_lastControl.has_value();
            const Vec previousControl = m_lastControl.value_or(Vec{});
            m_lastControl.reset();
            if (!step(command, hadControl, previousControl))
                return std::nullopt;
            // Further pairs after a move are lines.
            if (command == 'M')
                command = 'L';
            else if (command == 'm')
                command = 'l';
        }
        return m_path;
    }

private:
    // Reads n numbers; a letter in their place or the end of the list fails.
    bool numbers(std::size_t n, double *out)
    {
        if (m_index + n > m_tokens.size())
            return false;
        for (std::size_t k = 0; k < n; ++k) {
            if (m_tokens[m_index + k].command != 0)
                return false;
            out[k] = m_tokens[m_index + k].number;
        }
        // The position moves on only after all n tokens have proved to be numbers.
        m_index += n;
        return true;
    }

    // ViewBox units to the target rectangle, scaled per axis.
    std::optional<QPointF> map(Vec v) const
    {
        // With a 24-unit viewBox and a rectangle 48 wide at x = 10, the value 6 lands at 10 + 6 /
        // 24 * 48 = 22.
        const double x = m_rect.x() + v.x / m_viewWidth * m_rect.width();
        const double y = m_rect.y() + v.y / m_viewHeight * m_rect.height();
        if (!std::isfinite(x) || !std::isfinite(y))
            return std::nullopt;
        return QPointF(x, y);
    }

    // A segment after Z starts at the closed subpath's start.
    bool reopen()
    {
        // M clears the flag itself, so a moveTo is added only when drawing goes on straight after
        // Z: in M1 1L5 1ZL9 9 the last line starts at 1 1.
        if (!m_closed)
            return true;
        const auto start = map(m_current);
        if (!start)
            return false;
        m_path.moveTo(*start);
        m_closed = false;
        return true;
    }

    bool lineTo(Vec to)
    {
        // The target is mapped before reopen() so that a non-finite point leaves the path
        // untouched, and m_current changes last because reopen() still needs the old position.
        const auto p = map(to);
        if (!p || !reopen())
            return false;
        m_path.lineTo(*p);
        m_current = to;
        return true;
    }

    bool cubicTo(Vec c1, Vec c2, Vec to)
    {
        const auto p1 = map(c1), p2 = map(c2), p = map(to);
        if (!p1 || !p2 || !p || !reopen())
            return false;
        m_path.cubicTo(*p1, *p2, *p);
        m_current = to;
        return true;
    }

    bool step(char command, bool hadControl, Vec previousControl)
    {
        // ASCII puts lower-case letters after upper-case ones, so one comparison finds the
        // relative commands. Absolute ones get a zero origin, which lets both forms share the same
        // sums.
        const bool relative = command >= 'a';
        const Vec origin = relative ? m_current : Vec{};
        double a[7];
        switch (command) {
        case 'M':
        case 'm': {
            if (!numbers(2, a))
                return false;
            const Vec to = origin + Vec{a[0], a[1]};
            const auto p = map(to);
            if (!p)
                return false;
            m_path.moveTo(*p);
            m_current = m_start = to;
            m_closed = false;
            return true;
        }
        case 'L':
        case 'l':
            return numbers(2, a) && lineTo(origin + Vec{a[0], a[1]});
        case 'H':
        case 'h':
            // The unchanged coordinate comes from m_current, because origin is zero for an
            // absolute command and would pull the line to y = 0.
            return numbers(1, a) && lineTo(Vec{origin.x + a[0], m_current.y});
        case 'V':
        case 'v':
            return numbers(1, a) && lineTo(Vec{m_current.x, origin.y + a[0]});
        case 'C':
        case 'c': {
            if (!numbers(6, a))
                return false;
            const Vec c2 = origin + Vec{a[2], a[3]};
            if (!cubicTo(origin + Vec{a[0], a[1]}, c2, origin + Vec{a[4], a[5]}))
                return false;
            m_lastControl = c2;
            return true;
        }
        case 'S':
        case 's': {
            if (!numbers(4, a))
                return false;
            // Mirrors the last control point through the pen: pen (10, 10) and control (8, 13)
            // give (12, 7). Without a preceding curve the first control point is the pen itself.
            const Vec c1 = hadControl ? 2.0 * m_current - previousControl : m_current;
            const Vec c2 = origin + Vec{a[0], a[1]};
            if (!cubicTo(c1, c2, origin + Vec{a[2], a[3]}))
                return false;
            m_lastControl = c2;
            return true;
        }
        case 'A':
        case 'a':
            // The two flags arrive as ordinary numbers, any non-zero value counting as set, so
            // they need a separator between them.
            return numbers(7, a) && arcTo(a[0], a[1], a[2], a[3] != 0, a[4] != 0, origin + Vec{a[5], a[6]});
        case 'Z':
        case 'z':
            // A repeated Z adds nothing to the path. The pen returns to the subpath's start, from
            // which a following relative command counts.
            if (!m_closed)
                m_path.closeSubpath();
            m_closed = true;
            m_current = m_start;
            return true;
        default:
            return false;
        }
    }

    // Endpoint-to-centre conversion (SVG implementation notes, B.2.4), then
    // one cubic per started quarter turn; all in viewBox units.
    bool arcTo(double rx, double ry, double rotation, bool largeArc, bool sweep, Vec end)
    {
        const Vec p1 = m_current;
        const Vec p2 = end;
        // Equal end points leave the centre undetermined, so the arc is dropped; the zero radii
        // caught next would be divisors below.
        if (p1 == p2)
            return true;
        if (rx == 0 || ry == 0 || std::isnan(rx) || std::isnan(ry))
            return lineTo(end);
        rx = std::fabs(rx);
        ry = std::fabs(ry);
        const double phi = rotation * std::numbers::pi / 180;
        const double s = std::sin(phi), c = std::cos(phi);
        const double dx2 = (p1.x - p2.x) * 0.5, dy2 = (p1.y - p2.y) * 0.5;
        // Half the chord, turned into the ellipse's own axes, where the rotation drops out of the
        // formulas that follow.
        const double x1p = c * dx2 + s * dy2;
        const double y1p = c * dy2 - s * dx2;
        const double lambda = x1p * x1p / (rx * rx) + y1p * y1p / (ry * ry);
        // Radii too short to span the chord grow until they just fit. For a chord of 10 and radii
        // of 3, lambda is 25 / 9, both radii become 5 and the arc is a half circle.
        if (lambda > 1) {
            rx *= std::sqrt(lambda);
            ry *= std::sqrt(lambda);
        }
        const double den = x1p * x1p * ry * ry + y1p * y1p * rx * rx;
        double num = rx * rx * ry * ry - den;
        // Rounding can leave num slightly below zero when the radii just fit, and the square root
        // would then be NaN.
        if (num < 0)
            num = 0;
        // Two ellipses of this shape pass through both points; comparing the flags picks the
        // centre of the wanted one.
        const double sign = largeArc != sweep ? 1.0 : -1.0;
        const double coef = sign * std::sqrt(num / std::max(den, 5e-324));
        const double cxp = coef * y1p * rx / ry;
        const double cyp = -coef * x1p * ry / rx;
        const double cx = c * cxp - s * cyp + (p1.x + p2.x) / 2;
        const double cy = s * cxp + c * cyp + (p1.y + p2.y) / 2;

        const auto angleBetween = [](Vec u, Vec v) { return std::atan2(u.x * v.y - u.y * v.x, u.x * v.x + u.y * v.y); };
        const Vec startVector{(x1p - cxp) / rx, (y1p - cyp) / ry};
        const Vec endVector{(-x1p - cxp) / rx, (-y1p - cyp) / ry};
        const double theta1 = angleBetween(Vec{1, 0}, startVector);
        double delta = angleBetween(startVector, endVector);
        // atan2 gives the short way round, from -180 to 180 degrees. If that runs against the
        // sweep flag, a full turn is added or taken away: -90 becomes 270 for a positive sweep.
        if (!sweep && delta > 0)
            delta -= 2 * std::numbers::pi;
        else if (sweep && delta < 0)
            delta += 2 * std::numbers::pi;
        // This must come before the segment count, since converting a NaN to int is undefined.
        if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(theta1) || !std::isfinite(delta))
            return false;

        const auto ellipse = [&](double t) {
            return Vec{cx + rx * c * std::cos(t) - ry * s * std::sin(t), cy + rx * s * std::cos(t) + ry * c * std::sin(t)};
        };
        const auto tangent = [&](double t) {
            return Vec{-rx * c * std::sin(t) - ry * s * std::cos(t), -rx * s * std::sin(t) + ry * c * std::cos(t)};
        };
        // A delta of 270 degrees gives three pieces; the minimum of one keeps a delta rounded to
        // zero from skipping the end point.
        const int segments = std::max(1, int(std::ceil(std::fabs(delta) / (std::numbers::pi / 2))));
        for (int k = 0; k < segments; ++k) {
            const double from = theta1 + delta * k / segments;
            const double to = theta1 + delta * (k + 1) / segments;
            // Length of the control arms relative to the tangent, about 0.552 for a quarter turn.
            // It is negative when the angle falls, which points the arms the other way.
            const double t = 4.0 / 3.0 * std::tan((to - from) * 0.25);
            // The last piece ends at the given point, not the computed one, so rounding cannot
            // shift the pen for later commands.
            const Vec target = k == segments - 1 ? end : ellipse(to);
            if (!cubicTo(ellipse(from) + t * tangent(from), ellipse(to) - t * tangent(to), target))
                return false;
        }
        m_current = end;
        return true;
    }

    const std::vector<Token> &m_tokens;
    QRectF m_rect;
    double m_viewWidth;
    double m_viewHeight;
    std::size_t m_index = 0;
    QPainterPath m_path;
    // The pen's state in viewBox units; mapped only when a point is emitted.
    Vec m_current;
    // Where the current subpath began: set by M and m, and taken back as the pen position by Z.
    Vec m_start;
    std::optional<Vec> m_lastControl;
    bool m_closed = false;
};

} // namespace

std::optional<QPainterPath> ZelmSVGPathParser::path(std::string_view text, const QRectF &rect, const QSizeF &viewBox)
{
    const auto tokens = tokenize(text);
    if (!tokens)
        return std::nullopt;
    // The reader refers to tokens, which therefore has to stay alive until run() returns.
    Reader reader(*tokens, rect, viewBox);
    return reader.run();
}

std::optional<QPainterPath> ZelmSVGPathParser::path(QStringView text, const QRectF &rect, const QSizeF &viewBox)
{
    const QByteArray utf8 = text.toUtf8();
    return path(std::string_view(utf8.constData(), std::size_t(utf8.size())), rect, viewBox);
}

} // namespace zelm
