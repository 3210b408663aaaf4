/*
 * Turns a captured exception into text by rethrowing it and letting the first matching handler
 * choose the wording.
 */
#include "core/ExceptionText.h"

#include "core/json/CodingError.h"

namespace zelm {

QString describeException(const std::exception_ptr &error, const ExceptionText &how)
{
    // rethrow_exception must not be given a null pointer, so no error leaves here as an empty
    // string.
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const coding::DecodingError &e) {
        return QString::fromStdString(how.codingDescriptions ? e.description() : std::string(e.what()));
    } catch (const coding::EncodingError &e) {
        return QString::fromStdString(how.codingDescriptions ? e.description() : std::string(e.what()));
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return how.unknown;
    }
}

} // namespace zelm
