#pragma once

#include "core/json/CodingError.h"
#include "backend/realtime/ClientError.h"
#include "backend/realtime/ResultDecoding.h"
#include "backend/realtime/Subscription.h"

#include <functional>
#include <optional>
#include <utility>

namespace zelm::realtime {

// Untyped deliveries: a handler returning false ends the stream.
using ValueHandler = std::function<bool(const AnyCodable &value)>;
using ErrorHandler = std::function<void(const ClientError &error)>;

// A query's live results, decoded as T. Nothing happens until subscribe():
// each subscriber then receives the query's current result (if the client
// has one) and every new one. The stream fails, once and for good, with the
// client's error: the query's own failure, or an answer that does not decode
// as T (InternalError carrying the decoding error's description). Earlier
// deliveries stay valid; subscribe again for later answers.
template <class T>
class LiveResultStream {
public:
    using Opener = std::function<Subscription(ValueHandler, ErrorHandler)>;

    explicit LiveResultStream(Opener opener) : m_opener(std::move(opener)) {}

    [[nodiscard]] Subscription subscribe(std::function<void(T)> onValue,
                                         std::function<void(const ClientError &)> onError = {}) const
    {
        auto shared = std::make_shared<std::function<void(const ClientError &)>>(std::move(onError));
        ValueHandler values = [onValue = std::move(onValue), shared](const AnyCodable &raw) -> bool {
            std::optional<T> decoded;
            try {
                decoded.emplace(decodeResult<T>(raw));
            } catch (const coding::DecodingError &e) {
                if (*shared)
                    (*shared)(ClientError::internal(e.description()));
                return false;
            }
            onValue(std::move(*decoded));
            return true;
        };
        ErrorHandler errors = [shared](const ClientError &error) {
            if (*shared)
                (*shared)(error);
        };
        return m_opener(std::move(values), std::move(errors));
    }

private:
    Opener m_opener;
};

} // namespace zelm::realtime
