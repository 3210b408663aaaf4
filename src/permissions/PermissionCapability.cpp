/*
 * Holds the fixed texts and icon of each permission capability in one table and serves them
 * through small lookup functions. The enum value itself is the table index, so the table, the enum
 * and the list of all capabilities have to keep the same order. The reverse lookup, from raw value
 * to capability, searches the same table, which keeps both directions in agreement.
 */
#include "permissions/PermissionCapability.h"

namespace zelm::permissions {

namespace {

// One table row. The raw text is an identifier that gets compared, so changing it breaks the
// reverse lookup for values already handed out; the other texts are for display.
struct CapabilityTexts {
    const char *raw;
    const char *title;
    ZelmIconName icon;
    const char *explanation;
    const char *onboardingExplanation;
};

// In case order.
const CapabilityTexts texts[] = {
    {"accessibility", "Accessibility", "keyboard", "Run global shortcuts while Zelm is in the background.",
     "Open Zelm search from any app with a keyboard shortcut. Find what you need without switching windows."},
    {"notifications", "Notifications", "bell", "Show approval and activity notifications outside Zelm.",
     "Know when your Nimbet needs your approval or has an update, even when you\u2019re in another app."},
    {"microphone", "Microphone", "mic-01", "Record voice notes and composer dictation when you start them.",
     "Diri rezo with your Nimbet, dictate messages, and capture ideas as voice notes."},
    {"speechRecognition", "Speech Recognition", "audio-wave-01", "Transcribe microphone recordings and composer dictation.",
     "See your words as you speak. Turn dictation and voice recordings into text you can review."},
    {"systemAudio", "System Audio Recording", "volume-high", "Include audio playing on this computer in Zelm recordings.",
     "Capture both sides of a call. Include audio from this computer in recordings so you can revisit the whole "
     "conversation."},
    {"screenRecording", "Screen Recording", "monitor", "Capture screenshots only when you ask Zelm to take one.",
     "Share a screenshot to get help with what\u2019s on your screen. You choose when to capture."},
    {"fullDiskAccess", "Full Disk Access", "hard-drive", "Read local Messages data when you use iMessage tools.",
     "Ask Zelm to find a message or catch you up on an iMessage conversation, without opening Messages."},
    {"contacts", "Contacts", "user-circle", "Resolve people from Contacts in contact and iMessage tools.",
     "Ask for people by name. Zelm uses your contacts to find the right phone number or email address."},
};
// Catches a missing or surplus row, but not two rows in the wrong order: that would compile and
// give a capability its neighbour's texts.
static_assert(std::size(texts) == allPermissionCapabilities.size());

const CapabilityTexts &textsOf(PermissionCapability capability)
{
    // The enumerators count from 0, so accessibility reads row 0 and contacts row 7. There is no
    // range check; a value cast from outside the enum would read past the table.
    return texts[static_cast<std::size_t>(capability)];
}

} // namespace

QString rawValue(PermissionCapability capability)
{
    return QString::fromLatin1(textsOf(capability).raw);
}

std::optional<PermissionCapability> permissionCapabilityFromRawValue(const QString &raw)
{
    // An exact, case-sensitive comparison: "microphone" is found, "Microphone" is not.
    for (const PermissionCapability capability : allPermissionCapabilities) {
        if (raw == QLatin1String(textsOf(capability).raw))
            return capability;
    }
    return std::nullopt;
}

QString title(PermissionCapability capability)
{
    return QString::fromUtf8(textsOf(capability).title);
}

ZelmIconName icon(PermissionCapability capability)
{
    return textsOf(capability).icon;
}

QString explanation(PermissionCapability capability)
{
    return QString::fromUtf8(textsOf(capability).explanation);
}

QString onboardingExplanation(PermissionCapability capability)
{
    // Decoded as UTF-8 because some of these texts contain a typographic apostrophe, which Latin-1
    // decoding would garble.
    return QString::fromUtf8(textsOf(capability).onboardingExplanation);
}

} // namespace zelm::permissions
