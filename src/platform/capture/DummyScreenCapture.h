#pragma once

#include "platform/capture/ScreenCapture.h"

namespace zelm::platform {

// No capture service in this session: never available, every capture fails.
class DummyScreenCapture final : public ScreenCapture {
public:
    bool isAvailable() const override { return false; }
    QCoro::Task<CaptureOutcome> capture(CaptureMode mode) override;
    QString backendName() const override { return QStringLiteral("none"); }
};

} // namespace zelm::platform
