/*
 * Gives the reader's tests a temporary home folder, a database written by MessagesFixture and a
 * MessagesDatabase that reads it. A test fills the database through fixture() and queries it
 * through db(), or through helpers that expect success and hand back the bare rows. The ids()
 * overloads reduce rows to their ids for comparing order and content.
 */
#pragma once

#include "MessagesFixture.h"

#include "readers/ReaderLocations.h"
#include "readers/contacts/ContactResolver.h"
#include "readers/messages/MessagesDatabase.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelm::test {

// A Messages reader over a fixture database in a private home folder; the
// tests of the reader's parts share it.
class MessagesDatabaseTest : public ::testing::Test {
protected:
    using Msg = MessagesFixture::Message;

    QString home() const { return m_home.path(); }
    ReaderLocations locations() const { return ReaderLocations::underHome(home()); }

    // Each call builds a new fixture, so keep the reference instead of calling again: the earlier
    // one dangles afterwards. The new fixture is constructed before the old one is destroyed;
    // reset m_fixture first where the two must not overlap.
    MessagesFixture &fixture(MessagesSchemaOptions options = {})
    {
        m_fixture = std::make_unique<MessagesFixture>(home(), options);
        return *m_fixture;
    }

    // The reader is made on first use and then kept, so a test can query before a database exists.
    // Resetting m_db makes the next call start with a new reader.
    MessagesDatabase &db()
    {
        if (!m_db)
            m_db = std::make_unique<MessagesDatabase>(locations(), &m_resolver);
        return *m_db;
    }

    std::vector<IMessageConversation> list(std::int64_t limit = 20, ConversationType type = ConversationType::all,
                                           bool unreadOnly = false, std::optional<std::string> contact = {})
    {
        // EXPECT is used because ASSERT cannot return from a function with a result. A failed call
        // is recorded and gives an empty list, so tests of errors call the Sync methods directly.
        auto r = db().listConversationsSync(limit, type, unreadOnly, contact);
        EXPECT_TRUE(r.success) << r.toJson();
        return r.data.value_or(std::vector<IMessageConversation>{});
    }

    std::vector<IMessageMessage> messages(const std::string &conversation, std::int64_t limit = 50,
                                          std::optional<std::string> before = {}, std::optional<std::string> since = {},
                                          bool unreadOnly = false, std::optional<bool> hasAttachments = {})
    {
        auto r = db().getMessagesSync(conversation, limit, before, since, unreadOnly, hasAttachments);
        EXPECT_TRUE(r.success) << r.toJson();
        return r.data.value_or(std::vector<IMessageMessage>{});
    }

    std::vector<IMessageSearchResult> search(const std::string &query, std::int64_t limit = 20,
                                             std::optional<std::string> conversation = {},
                                             std::optional<std::string> before = {},
                                             std::optional<std::string> since = {})
    {
        auto r = db().searchMessagesSync(query, limit, conversation, before, since);
        EXPECT_TRUE(r.success) << r.toJson();
        return r.data.value_or(std::vector<IMessageSearchResult>{});
    }

    static std::string str(std::int64_t v) { return std::to_string(v); }

    static std::vector<std::string> strs(const std::vector<std::int64_t> &values)
    {
        std::vector<std::string> out;
        for (auto v : values)
            out.push_back(str(v));
        return out;
    }

    static std::vector<std::string> ids(const std::vector<IMessageConversation> &list)
    {
        std::vector<std::string> out;
        for (const auto &c : list)
            out.push_back(c.conversationId);
        return out;
    }

    static std::vector<std::string> ids(const std::vector<IMessageMessage> &list)
    {
        std::vector<std::string> out;
        for (const auto &m : list)
            out.push_back(m.id);
        return out;
    }

    static std::vector<std::string> ids(const std::vector<IMessageSearchResult> &list)
    {
        std::vector<std::string> out;
        for (const auto &r : list)
            out.push_back(r.message.id);
        return out;
    }

    // The order of the members matters. m_resolver is initialized from m_home's path, so m_home
    // comes first. Destruction runs backwards: the reader goes before the resolver it was given a
    // pointer to, and the folder is removed last.
    QTemporaryDir m_home;
    ContactResolver m_resolver{ReaderLocations::underHome(m_home.path()), nullptr};
    std::unique_ptr<MessagesFixture> m_fixture;
    std::unique_ptr<MessagesDatabase> m_db;
};

} // namespace zelm::test
