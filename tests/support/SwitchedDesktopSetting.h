#pragma once

namespace zelm::test {

// A yes/no setting of the desktop (reduce motion, higher contrast), switched
// by the test: it reads "on" at first, and `tell` (filled at start) says
// anything else later. `Source` is the setting's source interface.
template <class Source>
class SwitchedDesktopSetting final : public Source {
public:
    using Callback = typename Source::Callback;
    explicit SwitchedDesktopSetting(Callback &tell) : m_tell(tell) {}
    void start(Callback onReading) override
    {
        m_tell = onReading;
        onReading(true);
    }

private:
    Callback &m_tell;
};

} // namespace zelm::test
