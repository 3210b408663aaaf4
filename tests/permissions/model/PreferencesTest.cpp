/*
 * Checks the permission capability tables and help pages, then the onboarding and recording input
 * gain preferences kept in a UserDefaults store. The first tests only compare returned values,
 * while the fixture tests share a pattern: write through one store, then read the result back
 * through the preference functions or through a second store opened on the same path. The second
 * store shows what a later launch would find, including keys that must be absent. Much of the
 * weight is on bad input: unknown names, wrong types, levels out of range and numbers that are not
 * finite.
 */
#include "core/UserDefaults.h"
#include "permissions/PermissionCapability.h"
#include "permissions/PermissionHelpPage.h"
#include "permissions/PermissionsOnboardingPreference.h"
#include "recording/capture/RecordingInputGainPreference.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

namespace zelm::permissions::test {

using recording::RecordingInputGainMode;
using recording::RecordingInputGainPreference;

// GoogleTest builds a new fixture object for each test, so tests start with an empty folder and
// store. Loops inside one test share that store and have to clear the keys they use.
class PreferenceTest : public ::testing::Test {
protected:
    // Must name the same file as the initializer of defaults below, or the stores reopened on
    // path() would look at another file.
    QString path() const { return dir.path() + QStringLiteral("/defaults.json"); }
    // Declared before defaults on purpose: members are initialized in declaration order and the
    // store's path comes from this folder. Destruction runs in reverse, so the folder outlives the
    // store.
    QTemporaryDir dir;
    UserDefaults defaults{dir.path() + QStringLiteral("/defaults.json")};
};

namespace {

using C = PermissionCapability;

// Flattens a stored array for comparison. An element that is not a string becomes a marker, so it
// fails the comparison instead of vanishing. A missing array gives an empty list, just as an empty
// array does.
QStringList stringsOf(const std::optional<DefaultsValue::Array> &array)
{
    QStringList strings;
    if (array) {
        for (const DefaultsValue &value : *array)
            strings.append(value.toString() ? *value.toString() : QStringLiteral("<not a string>"));
    }
    return strings;
}

} // namespace

TEST(PermissionCapabilityTest, CasesKeepTheirOrderRawValuesAndTexts)
{
    // Position matters here: entry i belongs to capability i, so reordering the capabilities fails
    // the test even when no text changed.
    const QStringList raws = {"accessibility",   "notifications",  "microphone", "speechRecognition",
                              "systemAudio",     "screenRecording", "fullDiskAccess", "contacts"};
    const QStringList titles = {"Accessibility",          "Notifications",    "Microphone",      "Speech Recognition",
                                "System Audio Recording", "Screen Recording", "Full Disk Access", "Contacts"};
    // Stops the test before the loop when the count differs, because the loop uses the same index
    // for raws and titles, which hold eight entries.
    ASSERT_EQ(allPermissionCapabilities.size(), 8u);
    for (std::size_t i = 0; i < allPermissionCapabilities.size(); ++i) {
        const C capability = allPermissionCapabilities[i];
        EXPECT_EQ(rawValue(capability), raws[int(i)]);
        EXPECT_EQ(permissionCapabilityFromRawValue(raws[int(i)]), capability);
        EXPECT_EQ(title(capability), titles[int(i)]);
        // What a person reads names this computer, never a Mac or its settings.
        for (const QString &text : {explanation(capability), onboardingExplanation(capability)}) {
            EXPECT_FALSE(text.isEmpty());
            EXPECT_FALSE(text.contains(QStringLiteral("Mac"))) << text.toStdString();
            EXPECT_FALSE(text.contains(QStringLiteral("System Settings"))) << text.toStdString();
        }
    }
    EXPECT_EQ(explanation(C::systemAudio), "Include audio playing on this computer in Zelm recordings.");
    // The lookup is exact about case and has no fallback: the title "Accessibility" is not the raw
    // value "accessibility", and an empty string yields no capability.
    EXPECT_EQ(permissionCapabilityFromRawValue("Accessibility"), std::nullopt);
    EXPECT_EQ(permissionCapabilityFromRawValue(""), std::nullopt);
    EXPECT_EQ(platform::permissionStatusFromRawValue("granted"), platform::PermissionStatus::granted);
    EXPECT_EQ(platform::permissionStatusFromRawValue("Granted"), std::nullopt);
}

TEST(PermissionHelpPageTest, EveryCapabilityHasHelpAPersonCanActOn)
{
    // These paths serve only as text to be found again in the pages below; the test creates no
    // such files.
    const PermissionHelpLocations locations{"/home/ann/Messages/chat.db", "/home/ann/.local/share/contacts"};
    for (const C capability : allPermissionCapabilities) {
        const PermissionHelpPage page = permissionHelpPage(capability, locations);
        EXPECT_EQ(page.capability, capability);
        EXPECT_EQ(page.title, title(capability));
        EXPECT_FALSE(page.text.isEmpty());
        EXPECT_FALSE(page.text.contains(QStringLiteral("System Settings")));
    }
    EXPECT_TRUE(permissionHelpPage(C::fullDiskAccess, locations).text.contains(locations.messagesDatabase));
    EXPECT_TRUE(permissionHelpPage(C::contacts, locations).text.contains(locations.contactsFolder));
    EXPECT_TRUE(permissionHelpPage(C::speechRecognition, locations).text.contains("pocketsphinx-en-us"));
}

TEST_F(PreferenceTest, AnEmptyStoreReadsAsItsDefaults)
{
    EXPECT_TRUE(PermissionsOnboardingPreference::shouldPresent(defaults));
    EXPECT_EQ(PermissionsOnboardingPreference::currentStepIndex(allPermissionCapabilities, defaults), 0);
    EXPECT_TRUE(PermissionsOnboardingPreference::skippedCapabilities(defaults).empty());
    EXPECT_EQ(RecordingInputGainPreference::mode(defaults), RecordingInputGainMode::off);
    // The custom level defaults to 2 while the effective gain is 1, because the level has an
    // effect only when the mode is custom.
    EXPECT_EQ(RecordingInputGainPreference::customGain(defaults), 2.0f);
    EXPECT_EQ(RecordingInputGainPreference::effectiveGain(defaults), 1.0f);
}

TEST_F(PreferenceTest, OnboardingKeysAreWrittenCompletedAndRemoved)
{
    PermissionsOnboardingPreference::setCurrentStep(C::screenRecording, defaults);
    // Indexes count from zero, so screenRecording, sixth in the order, is 5.
    EXPECT_EQ(PermissionsOnboardingPreference::currentStepIndex(allPermissionCapabilities, defaults), 5);
    // The index is relative to the list passed in. A stored step that this list lacks falls back
    // to its start.
    const C shortList[] = {C::microphone, C::contacts};
    EXPECT_EQ(PermissionsOnboardingPreference::currentStepIndex(shortList, defaults), 0) << "not in the list";
    defaults.set(PermissionsOnboardingPreference::currentStepKey, QStringLiteral("camera"));
    EXPECT_EQ(PermissionsOnboardingPreference::currentStepIndex(allPermissionCapabilities, defaults), 0);
    // Puts a valid step back after "camera", so the reopened store has a value to show and
    // markCompleted has a key to remove.
    PermissionsOnboardingPreference::setCurrentStep(C::contacts, defaults);

    // Microphone is marked twice and before accessibility, yet the expected list has it once and
    // second: neither repeats nor the order of marking reach the store.
    PermissionsOnboardingPreference::markSkipped(C::microphone, defaults);
    PermissionsOnboardingPreference::markSkipped(C::accessibility, defaults);
    PermissionsOnboardingPreference::markSkipped(C::microphone, defaults);
    {
        UserDefaults stored(path());
        // The keys are spelled out here instead of taken from the constants, so changing a
        // constant's text fails the test. Such a change would lose the values already stored under
        // the old key.
        EXPECT_EQ(stored.stringValue(QStringLiteral("macPermissionsOnboardingCurrentStep")), "contacts");
        EXPECT_EQ(stringsOf(stored.arrayValue(QStringLiteral("macPermissionsOnboardingSkippedSteps"))),
                  (QStringList{"accessibility", "microphone"}));
    }

    // Completion stores the shown flag and removes both progress keys, rather than leaving them
    // with empty values.
    PermissionsOnboardingPreference::markCompleted(defaults);
    {
        UserDefaults stored(path());
        EXPECT_EQ(stored.boolValue(QStringLiteral("macPermissionsOnboardingShown")), true);
        EXPECT_FALSE(stored.contains(QStringLiteral("macPermissionsOnboardingCurrentStep")));
        EXPECT_FALSE(stored.contains(QStringLiteral("macPermissionsOnboardingSkippedSteps")));
        EXPECT_FALSE(PermissionsOnboardingPreference::shouldPresent(stored));
    }
    // Restarting removes the flag instead of storing false, which brings back the state of a store
    // never used.
    PermissionsOnboardingPreference::restart(defaults);
    EXPECT_FALSE(UserDefaults(path()).contains(QStringLiteral("macPermissionsOnboardingShown")));
    EXPECT_TRUE(PermissionsOnboardingPreference::shouldPresent(defaults));
}

TEST_F(PreferenceTest, UnusableStoredOnboardingValuesReadAsDefaults)
{
    defaults.set(PermissionsOnboardingPreference::shownKey, QStringLiteral("yes"));
    EXPECT_TRUE(PermissionsOnboardingPreference::shouldPresent(defaults)) << "only a Boolean true counts";

    defaults.set(PermissionsOnboardingPreference::skippedStepsKey,
                 DefaultsValue::Array{DefaultsValue("contacts"), DefaultsValue("camera")});
    // An unknown name is dropped alone and the known one beside it survives. The next markSkipped
    // writes back only recognized names, so "camera" then disappears from the store too.
    EXPECT_EQ(PermissionsOnboardingPreference::skippedCapabilities(defaults), std::set<C>{C::contacts});
    PermissionsOnboardingPreference::markSkipped(C::accessibility, defaults);
    EXPECT_EQ(stringsOf(UserDefaults(path()).arrayValue(PermissionsOnboardingPreference::skippedStepsKey)),
              (QStringList{"accessibility", "contacts"}));

    // A wrong type is treated more strictly than an unknown name: one number in the array voids
    // the whole list, the valid "contacts" included.
    defaults.set(PermissionsOnboardingPreference::skippedStepsKey,
                 DefaultsValue::Array{DefaultsValue("contacts"), DefaultsValue(3)});
    EXPECT_TRUE(PermissionsOnboardingPreference::skippedCapabilities(defaults).empty()) << "not a list of strings";
    defaults.set(PermissionsOnboardingPreference::skippedStepsKey, QStringLiteral("contacts"));
    EXPECT_TRUE(PermissionsOnboardingPreference::skippedCapabilities(defaults).empty());
}

TEST_F(PreferenceTest, GainModeAndLevelFollowTheStoredValues)
{
    // An empty mode or level means the key is absent. The field custom is the level after checking
    // and clamping, whatever the mode; effective equals it only for the mode "custom" and is
    // otherwise 1.
    struct Case {
        std::optional<QString> mode;
        std::optional<DefaultsValue> level;
        float custom;
        float effective;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // Levels are clamped to 1 through 4, so 0.5 reads as 1 and 6 as 4. The integer 3 counts as a
    // number, but the string "3" is not parsed and gives the default 2.
    const Case cases[] = {
        {"custom", 3.0, 3.0f, 3.0f},
        {"off", 3.0, 3.0f, 1.0f},
        {std::nullopt, 3.0, 3.0f, 1.0f},
        {"automatic", 3.0, 3.0f, 1.0f},
        {"custom", 0.5, 1.0f, 1.0f},
        {"custom", 6.0, 4.0f, 4.0f},
        {"custom", 3, 3.0f, 3.0f},
        {"custom", QStringLiteral("3"), 2.0f, 2.0f},
        {"custom", std::nullopt, 2.0f, 2.0f},
        // A level that is no number at all is no choice: the default.
        {"custom", nan, 2.0f, 2.0f},
        {"custom", infinity, 2.0f, 2.0f},
        {"custom", -infinity, 2.0f, 2.0f},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.mode.value_or("<none>").toStdString());
        // Without this, a row with no mode or level would read what the row before it stored.
        defaults.remove(RecordingInputGainPreference::modeKey);
        defaults.remove(RecordingInputGainPreference::gainKey);
        if (tc.mode)
            defaults.set(RecordingInputGainPreference::modeKey, *tc.mode);
        if (tc.level)
            defaults.set(RecordingInputGainPreference::gainKey, *tc.level);
        EXPECT_EQ(RecordingInputGainPreference::customGain(defaults), tc.custom);
        EXPECT_EQ(RecordingInputGainPreference::effectiveGain(defaults), tc.effective);
    }
}

TEST_F(PreferenceTest, SettingTheGainClampsAndNeverStoresANonNumber)
{
    // Infinity is replaced by the default 2, not clamped to the upper limit 4. The finite values
    // are exact in both float and double, so plain equality works.
    const std::pair<float, double> cases[] = {
        {0.0f, 1.0},
        {2.5f, 2.5},
        {9.0f, 4.0},
        {std::numeric_limits<float>::quiet_NaN(), 2.0},
        {std::numeric_limits<float>::infinity(), 2.0},
    };
    for (const auto &[in, stored] : cases) {
        RecordingInputGainPreference::setCustomGain(in, defaults);
        EXPECT_EQ(UserDefaults(path()).doubleValue(RecordingInputGainPreference::gainKey), stored) << in;
    }
    EXPECT_FALSE(defaults.contains(RecordingInputGainPreference::modeKey)) << "the mode is not touched";
    RecordingInputGainPreference::setMode(RecordingInputGainMode::custom, defaults);
    EXPECT_EQ(UserDefaults(path()).stringValue(RecordingInputGainPreference::modeKey), "custom");
}

TEST_F(PreferenceTest, GainMigrationRunsOncePerStore)
{
    struct Case {
        const char *name;
        bool existingInstall;
        std::optional<double> level;
        // The mode and level expected after migration; an empty levelAfter means that no level may
        // have been written.
        QString mode;
        std::optional<double> levelAfter;
    };
    // Only an existing install is switched to custom, and it gets the level 2 written if it had
    // none. A new install becomes off, and a level already there is kept.
    const Case cases[] = {
        {"existing install without a level", true, std::nullopt, "custom", 2.0},
        {"existing install with a level", true, 3.5, "custom", 3.5},
        {"new install", false, std::nullopt, "off", std::nullopt},
        {"new install with a level", false, 3.0, "off", 3.0},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        // Clearing these two keys has to be enough to make the store migrate again, since the rows
        // share it. A marker kept under another key would need clearing here as well.
        defaults.remove(RecordingInputGainPreference::modeKey);
        defaults.remove(RecordingInputGainPreference::gainKey);
        if (tc.level)
            defaults.set(RecordingInputGainPreference::gainKey, *tc.level);
        RecordingInputGainPreference::migrateIfNeeded(tc.existingInstall, defaults);
        UserDefaults stored(path());
        EXPECT_EQ(stored.stringValue(RecordingInputGainPreference::modeKey), tc.mode);
        EXPECT_EQ(stored.doubleValue(RecordingInputGainPreference::gainKey), tc.levelAfter);

        // A second launch changes nothing, whatever it says.
        RecordingInputGainPreference::migrateIfNeeded(!tc.existingInstall, defaults);
        // The repeated call passes the opposite flag, which would have chosen the other mode had
        // the migration run again.
        EXPECT_EQ(defaults.stringValue(RecordingInputGainPreference::modeKey), tc.mode);
        EXPECT_EQ(defaults.doubleValue(RecordingInputGainPreference::gainKey), tc.levelAfter);
    }
}

} // namespace zelm::permissions::test
