// The cancellation token that a scan's or a copy's caller passes: asked now and then whether the
// work must stop (Esc, a signal).
#pragma once

#include "platform/program_services.h"

namespace delvaro {

class StopCheck {
public:
    virtual bool StopRequested() = 0;

protected:
    ~StopCheck() = default;
};

// The token of work that no keyboard belongs to: only a signal stops it.
class SignalStop final : public StopCheck {
public:
    bool StopRequested() override { return PendingSignal() != 0; }
};

}  // namespace delvaro
