// The launcher's backend records: strict decoding of lists, lenient reading
// of recent threads, and the content node's derived texts.
#include "quicklaunch/model/QuickLaunchRecords.h"
#include "quicklaunch/search/JsonFields.h"

#include <gtest/gtest.h>

namespace zelm::quicklaunch {
namespace {

AnyCodable json(const char *text) { return AnyCodable::fromJson(text); }

// Reading a single thread gives an empty result when the id is missing, the title is null or the
// value is not an object. A flag of the wrong type does not cost the record: isUnread of 1 reads
// as false and the title survives.
TEST(RecordsTest, RecentThreadsAreReadLeniently)
{
    EXPECT_FALSE(QuickLaunchThread::from(json(R"({"_id":"t1","title":null})")));
    EXPECT_FALSE(QuickLaunchThread::from(json(R"({"title":"Plan"})")));
    EXPECT_FALSE(QuickLaunchThread::from(json(R"(["t1"])")));
    const auto numberFlag = QuickLaunchThread::from(json(R"({"_id":"t1","title":"Plan","isUnread":1})"));
    // The lines below look inside the optional, so the test has to stop here if it is empty.
    ASSERT_TRUE(numberFlag);
    EXPECT_EQ(numberFlag->title, QStringLiteral("Plan"));
    EXPECT_FALSE(numberFlag->isUnread);
    const auto unread = QuickLaunchThread::from(json(R"({"_id":"t1","title":"Plan","isUnread":true,"x":2})"));
    ASSERT_TRUE(unread);
    EXPECT_EQ(unread->isUnread, true);
}

// A list decodes completely or throws: one bad element takes the good ones with it, as b without a
// title does to a.
TEST(RecordsTest, StrictListsFailWhole)
{
    EXPECT_THROW(QuickLaunchThread::decodeList(json(R"([{"_id":"a","title":"A"},{"_id":"b"}])")), RecordDecodingError);
    EXPECT_EQ(QuickLaunchThread::decodeList(json(R"([{"_id":"a","title":"A"}])")).size(), 1u);
    EXPECT_THROW(QuickLaunchWorkflow::decodeList(json(R"([{"_id":"w","name":"W","isEnabled":"yes"}])")),
                 RecordDecodingError);
    // A missing isEnabled means false, whereas the "yes" above, present with the wrong type, is an
    // error.
    const auto workflows = QuickLaunchWorkflow::decodeList(json(R"([{"_id":"w","name":"W"}])"));
    ASSERT_EQ(workflows.size(), 1u);
    EXPECT_FALSE(workflows[0].isEnabled);
    // The four plain fields are enough for a node, as the cases of ContentNodeTexts show, so it is
    // the internalRef holding only a table that makes this throw.
    EXPECT_THROW(QuickLaunchContentNode::decodeList(json(
                     R"([{"_id":"c","name":"N","contentType":"url","origin":"zelm","internalRef":{"table":"t"}}])")),
                 RecordDecodingError);
    EXPECT_THROW(QuickLaunchContentNode::decodeList(json(R"({"_id":"c"})")), RecordDecodingError);
}

// An empty displayTitle still counts as a label, while a null one falls back to the name. The
// subtitle raises only the first letter of the content type, so pdfFile becomes PdfFile, and an
// empty type leaves the separator standing. Types without an icon of their own get file-01.
TEST(RecordsTest, ContentNodeTexts)
{
    struct Case {
        const char *node;
        const char *label;
        const char *subtitle;
        const char *icon;
    };
    const std::vector<Case> cases = {
        {R"({"_id":"1","name":"Sheet","contentType":"spreadsheet","origin":"google"})", "Sheet",
         "Spreadsheet \u00B7 Google Drive", "table"},
        {R"({"_id":"1","name":"N","displayTitle":"","contentType":"Image","origin":"zelm"})", "", "Image \u00B7 Zelm",
         "file-01"},
        {R"({"_id":"1","name":"N","displayTitle":null,"contentType":"pdfFile","origin":"dropbox"})", "N",
         "PdfFile \u00B7 Dropbox", "file-01"},
        {R"({"_id":"1","name":"N","contentType":"","origin":"gmail"})", "N", " \u00B7 Gmail", "file-01"},
        {R"({"_id":"1","name":"N","contentType":"audio","origin":"Zelm"})", "N", "Audio \u00B7 Zelm", "audio-wave-01"},
        {R"({"_id":"1","name":"N","contentType":"url","origin":"gmail_attachments"})", "N", "Url \u00B7 Gmail", "globe"},
        {R"({"_id":"1","name":"N","contentType":"presentation","origin":"google_drive"})", "N",
         "Presentation \u00B7 Google Drive", "presentation-01"},
    };
    for (const Case &c : cases) {
        const QuickLaunchContentNode node = QuickLaunchContentNode::decode(json(c.node));
        // The middle dot takes two bytes in UTF-8, so the expected texts are read as UTF-8 and not
        // as Latin-1.
        EXPECT_EQ(node.label(), QString::fromUtf8(c.label)) << c.node;
        EXPECT_EQ(node.subtitle(), QString::fromUtf8(c.subtitle)) << c.node;
        EXPECT_EQ(node.icon(), QString::fromUtf8(c.icon)) << c.node;
    }
}

} // namespace
} // namespace zelm::quicklaunch
