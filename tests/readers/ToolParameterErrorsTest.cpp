// The words of a parameter decoding failure are part of a tool's answer:
// every kind of failure, for the Messages and the contacts tools.
#include "FakeContactStore.h"

#include "readers/ReaderLocations.h"
#include "readers/contacts/ContactResolver.h"
#include "readers/contacts/ContactsService.h"
#include "readers/contacts/ContactsToolExecutor.h"
#include "readers/messages/IMessageService.h"
#include "readers/messages/IMessageToolExecutor.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zelm;

namespace {

// One tool call with its raw parameter text and the complete error message expected, prefix
// included.
struct Case {
    const char *tool;
    const char *parameters;
    const char *error;
};

// Sets up both tool executors over an empty temporary home and a fake contact store. Members are
// initialized in the order they are declared, and each one is built from those above it, so the
// order must be kept.
class ToolParameterErrorsTest : public ::testing::Test {
protected:
    std::string run(const char *tool, const char *parameters)
    {
        // The name and the bytes are locals that stay alive until waitFor returns, so they outlast
        // the task started with them.
        const QString name = QString::fromUtf8(tool);
        const QByteArray bytes(parameters);
        // Picks the executor by suffix: "search_contacts" and "lookup_contacts" go to the contacts
        // one, and other names, such as "search_imessage", to the messages one.
        const bool contacts = name.endsWith(QLatin1String("_contacts"));
        QCoro::Task<QByteArray> task = contacts ? m_contactsExecutor.execute(name, bytes)
                                                : m_messagesExecutor.execute(name, bytes);
        // Blocks until the task has finished, which lets the tests stay ordinary functions.
        return QCoro::waitFor(std::move(task)).toStdString();
    }

    // Declared first because its path is used below. It is also destroyed last, so the directory
    // is removed after the services are gone.
    QTemporaryDir m_home;
    ContactResolver m_resolver{ReaderLocations::underHome(m_home.path()), nullptr};
    IMessageService m_messages{ReaderLocations::underHome(m_home.path()), m_resolver};
    IMessageToolExecutor m_messagesExecutor{m_messages};
    test::FakeContactStore m_store;
    ContactsService m_contacts{m_store};
    ContactsToolExecutor m_contactsExecutor{m_contacts};
};


TEST_F(ToolParameterErrorsTest, EveryKindOfFailureIsWordedAsBefore)
{
    // The text names the kind of failure, then the place, then the reason. The place is left out
    // when the whole input is wrong, as with "[]" or an empty string. Array positions count from
    // 0, so the 2 in ["a",2] is identifiers[1]. A limit of 2.5 is a number that does not fit,
    // hence dataCorrupted, while "5" is a string, hence typeMismatch. A null under a key and a
    // null inside an array are worded differently.
    const Case cases[] = {
        {"get_imessage_messages", "{}",
         "Tool execution failed: keyNotFound at conversation_id: No value associated with key \"conversation_id\"."},
        {"get_imessage_messages", R"({"conversation_id":null})",
         "Tool execution failed: valueNotFound at conversation_id: Expected a value for key \"conversation_id\" but "
         "found null instead."},
        {"get_imessage_messages", R"({"conversation_id":1})",
         "Tool execution failed: typeMismatch at conversation_id: Expected to decode String but found number "
         "instead."},
        {"get_imessage_messages", R"({"conversation_id":"1","has_attachments":"yes"})",
         "Tool execution failed: typeMismatch at has_attachments: Expected to decode Bool but found string "
         "instead."},
        {"list_imessage_conversations", R"({"limit":2.5})",
         "Tool execution failed: dataCorrupted at limit: Parsed JSON number does not fit in Int: a count must be a "
         "whole number."},
        {"list_imessage_conversations", R"({"limit":"5"})",
         "Tool execution failed: typeMismatch at limit: Expected to decode Int but found string instead."},
        {"list_imessage_conversations", "[]",
         "Tool execution failed: typeMismatch: Expected to decode Dictionary but found array instead."},
        {"search_imessage", "null", "Tool execution failed: valueNotFound: Expected Dictionary value but found null "
                                    "instead."},
        {"get_imessage_attachments", "",
         "Tool execution failed: dataCorrupted: The given data was not valid JSON: the input is empty."},
        {"search_contacts", R"({"query":"a","limit":1.5})",
         "Contacts tool execution failed: dataCorrupted at limit: Parsed JSON number does not fit in Int: a count "
         "must be a whole number."},
        {"lookup_contacts", R"({"identifiers":"+15551234567"})",
         "Contacts tool execution failed: typeMismatch at identifiers: Expected to decode Array but found string "
         "instead."},
        {"lookup_contacts", R"({"identifiers":["a",2]})",
         "Contacts tool execution failed: typeMismatch at identifiers[1]: Expected to decode String but found number "
         "instead."},
        {"lookup_contacts", R"({"identifiers":["a",null]})",
         "Contacts tool execution failed: valueNotFound at identifiers[1]: Expected String value but found null "
         "instead."},
        {"lookup_contacts", "{}",
         "Contacts tool execution failed: keyNotFound at identifiers: No value associated with key \"identifiers\"."},
    };
    for (const auto &c : cases) {
        const std::string out = run(c.tool, c.parameters);
        const AnyCodable answer = AnyCodable::fromJson(out);
        // ASSERT ends the test here because the next line dereferences the result of find. The
        // whole answer is printed, since without an error key there is nothing else to show.
        ASSERT_NE(answer.find("error"), nullptr) << c.tool << " " << c.parameters << ": " << out;
        // Compares the full sentence, so any change of wording, punctuation or prefix fails.
        EXPECT_EQ(*answer.find("error")->string(), c.error) << c.tool << " " << c.parameters;
        // The code is the same for every kind of failure here, so the kind can be told only from
        // the error text.
        EXPECT_EQ(*answer.find("errorCode")->string(), "EXECUTION_ERROR");
    }
}

} // namespace
