#pragma once

#include "platform/shell/TaskbarIcon.h"

namespace zelm {

// A taskbar icon with nowhere to show: it keeps what it was told and draws
// nothing.
class DummyTaskbarIcon final : public TaskbarIcon {
public:
    void setAvatar(const std::optional<QImage> &image) override { m_avatar = image; }
    void setRecording(bool recording) override { m_recording = recording; }
    void restore() override {}

    std::optional<QImage> avatarImage() const override { return m_avatar; }
    bool isRecording() const override { return m_recording; }
    std::optional<QImage> tileImage() const override { return std::nullopt; }

private:
    std::optional<QImage> m_avatar;
    bool m_recording = false;
};

} // namespace zelm
