/*
 * Checks the compact voice control's model and its click sound without a window or an audio
 * device. A snapshot of the call goes into the model, and the tests read back the status text, the
 * enabled controls, their actions and the ring's opacity. Activating a control passes through the
 * enabled check, then the feedback, then the action. The sound is checked in two parts: the bytes
 * of its built-in image, and the restart logic against a player that counts calls.
 */
#include "voice/CompactVoiceModel.h"
#include "voice/VoiceControlClick.h"

#include <QtEndian>

#include <gtest/gtest.h>

using namespace zelm::voice;

namespace {

// The snapshot takes muted before live, the reverse of the parameters here, so keep the order in
// mind when adding a flag. Each call makes a new call id, so two snapshots with equal flags still
// differ.
CompactVoiceSnapshot snap(bool live, bool muted, bool ending, bool failed, bool canRetry)
{
    return CompactVoiceSnapshot{QUuid::createUuid(), QStringLiteral("Listening"), muted, live, ending, failed, canRetry};
}

} // namespace

TEST(CompactModel, StatusEnabledAndActionTable)
{
    using C = CompactVoiceControl;
    using A = CompactVoiceAction;
    struct Row {
        const char *name;
        CompactVoiceSnapshot snapshot;
        QString status;
        bool mic, nimbet, end;
        A nimbetAction;
    };
    // The rows fix the order of precedence: ending, then failed, then muted, then the snapshot's
    // own text, here "Listening". The microphone needs a live call, as the last row shows. The
    // first row also shows that the action follows canRetry even while the control is disabled.
    const Row rows[] = {
        {"ending beats everything", snap(true, true, true, true, true), "Ending call", false, false, false, A::retry},
        {"failed beats muted", snap(true, true, false, true, false), "Call interrupted. Return to Zelm", true, true,
         true, A::returnToCall},
        {"failed, can retry", snap(false, false, false, true, true), "Call interrupted. Try again", false, true, true,
         A::retry},
        {"muted", snap(true, true, false, false, false), "Microphone muted", true, true, true, A::returnToCall},
        {"connecting", snap(false, false, false, false, false), "Listening", false, true, true, A::returnToCall},
    };
    for (const Row &row : rows) {
        CompactVoiceModel model(row.snapshot);
        EXPECT_EQ(model.status(), row.status) << row.name;
        EXPECT_EQ(model.enabled(C::microphone), row.mic) << row.name;
        EXPECT_EQ(model.enabled(C::nimbet), row.nimbet) << row.name;
        EXPECT_EQ(model.enabled(C::end), row.end) << row.name;
        EXPECT_EQ(model.actionFor(C::nimbet), row.nimbetAction) << row.name;
    }
}

TEST(CompactModel, ActivationRunsFeedbackThenActionOnlyWhenEnabled)
{
    CompactVoiceModel model(snap(false, false, false, false, false));
    QStringList order;
    const auto feedback = [&order] { order << "click"; };
    const auto action = [&order, &model](const QUuid &call, CompactVoiceAction a) {
        EXPECT_EQ(call, model.snapshot().callID);
        order << (a == CompactVoiceAction::end ? "end" : "other");
    };
    // The call is not live, so the microphone is disabled: the result is false and neither
    // callback runs. End is enabled in the same state.
    EXPECT_FALSE(model.activate(CompactVoiceControl::microphone, feedback, action));
    EXPECT_TRUE(order.isEmpty());
    EXPECT_TRUE(model.activate(CompactVoiceControl::end, feedback, action));
    EXPECT_EQ(order, (QStringList{"click", "end"}));
}

TEST(CompactModel, NotifiesOnlyRealChanges)
{
    // Kept in a variable because a second snap() would carry a new call id and count as a change.
    const auto first = snap(true, false, false, false, false);
    CompactVoiceModel model(first);
    int changes = 0;
    QObject::connect(&model, &CompactVoiceModel::changed, &model, [&changes] { ++changes; });
    // These three calls set what the model already holds, so no signal may follow.
    model.setSnapshot(first);
    model.setLevel(0);
    model.setHovered(std::nullopt);
    EXPECT_EQ(changes, 0);
    model.setLevel(0.3);
    model.setLevel(0.3);
    EXPECT_EQ(changes, 1);
}

TEST(CompactModel, ActivityRing)
{
    CompactVoiceModel model(snap(true, false, false, false, false));
    // At level 0 the ring keeps a faint 0.08, and at level 1 it reaches 0.20. With the argument
    // true it is 0.1 at that same level. Without a live call it is 0, although the level was
    // raised before.
    EXPECT_DOUBLE_EQ(model.activityRingOpacity(false), 0.08);
    model.setLevel(1);
    EXPECT_DOUBLE_EQ(model.activityRingOpacity(false), 0.20);
    EXPECT_DOUBLE_EQ(model.activityRingOpacity(true), 0.1);
    model.setSnapshot(snap(false, false, false, false, false));
    EXPECT_DOUBLE_EQ(model.activityRingOpacity(false), 0);
}

TEST(ControlClick, ImageBytes)
{
    const QByteArray image = VoiceControlClick::image();
    // The sizes fit together: a 44-byte header plus 2116 bytes of samples gives 2160, and the RIFF
    // size leaves out its own first 8 bytes, giving 2152.
    ASSERT_EQ(image.size(), 2160);
    EXPECT_EQ(image.left(4), QByteArray("RIFF"));
    EXPECT_EQ(qFromLittleEndian<quint32>(image.constData() + 4), 2152u);
    EXPECT_EQ(qFromLittleEndian<quint32>(image.constData() + 40), 2116u);
    // Samples are 16-bit little-endian after the header, so sample 1057, the last of 2116 / 2 =
    // 1058, starts at byte 2158.
    const auto sample = [&image](int i) { return qFromLittleEndian<qint16>(image.constData() + 44 + 2 * i); };
    EXPECT_EQ(sample(0), 0);
    EXPECT_EQ(sample(1), 31);
    EXPECT_EQ(sample(2), 122);
    EXPECT_EQ(sample(3), 259);
    EXPECT_EQ(sample(4), 423);
    int maxIndex = 0;
    // The strict comparison keeps the first of equal peaks, so the index found is the earliest.
    for (int i = 0; i < 1058; ++i)
        if (sample(i) > sample(maxIndex))
            maxIndex = i;
    EXPECT_EQ(maxIndex, 44);
    EXPECT_EQ(sample(maxIndex), 4103);
    EXPECT_EQ(sample(1057), 0);
}

namespace {
// Keeps its playing state as a player would: play() turns it on only when playResult allows it,
// and stop() turns it off.
class CountingPlayer final : public VoiceControlSoundPlaying {
public:
    bool playing = false;
    bool playResult = true;
    int stops = 0;
    int plays = 0;
    bool isPlaying() const override { return playing; }
    bool stop() override
    {
        ++stops;
        playing = false;
        return true;
    }
    bool play() override
    {
        ++plays;
        playing = playResult;
        return playResult;
    }
};
} // namespace

TEST(ControlClick, PlayRestartsAndReportsFailures)
{
    CountingPlayer player;
    EXPECT_TRUE(VoiceControlClick::play(&player));
    EXPECT_TRUE(VoiceControlClick::play(&player));
    // The first play finds the player silent and does not stop it. The second finds it still
    // playing, so it stops it once and starts again: one stop, two plays.
    EXPECT_EQ(player.stops, 1);
    EXPECT_EQ(player.plays, 2);
    player.playing = false;
    player.playResult = false;
    EXPECT_FALSE(VoiceControlClick::play(&player));
    EXPECT_FALSE(VoiceControlClick::play(nullptr));
}
