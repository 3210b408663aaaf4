/*
 * Gives tests a hotkey manager wired to throwaway state: a temporary defaults file, a capture
 * object, and a grabber that stays null unless a derived fixture sets it.
 */
#pragma once

#include "core/UserDefaults.h"
#include "shortcuts/GlobalHotkeyManager.h"
#include "shortcuts/ShortcutCaptureState.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace zelm::shortcuts::test {

// A manager over a private defaults file, without desktop-wide grabs.
class ModelFixture : public ::testing::Test {
protected:
    GlobalHotkeyManager &manager()
    {
        // Built on the first call, so tests fill the hooks and the grabber before it.
        if (!m_manager) {
            GlobalHotkeyManager::Dependencies deps;
            deps.defaults = &defaults;
            deps.capture = &capture;
            deps.grabber = grabber;
            deps.hooks = hooks;
            m_manager = std::make_unique<GlobalHotkeyManager>(std::move(deps));
        }
        return *m_manager;
    }

    QTemporaryDir dir;
    UserDefaults defaults{dir.path() + QStringLiteral("/defaults.json")};
    ShortcutCaptureState capture;
    platform::KeyGrabber *grabber = nullptr;
    HotkeyHooks hooks;
    std::unique_ptr<GlobalHotkeyManager> m_manager;
};

} // namespace zelm::shortcuts::test
