/*
 * Wraps a start-up kind so that each call that may need COM first joins the apartment given by
 * `model` on the calling thread, through a ComForTheCall that lives only for that one call, and
 * then forwards to the wrapped kind. When COM can't be used, the wrapped call is skipped and each
 * method returns its own fallback built from COM's error. Kind and MachineWideAt forward directly
 * and never join an apartment.
 */
#include "platform/startup/apartment_kind.h"

#include <utility>

#include "platform/com_call.h"

namespace varnodel {

namespace {

class ApartmentKind final : public StartupKindAccess {
  public:
    ApartmentKind(std::unique_ptr<StartupKindAccess> kind, DWORD model)
        : kind_(std::move(kind)), model_(model) {}

    StartupKind Kind() const override { return kind_->Kind(); }

    // When COM is unusable, the reading carries this kind's Kind(), no entries, and the error.
    StartupKindReading Read() override {
        return InApartment([&] { return kind_->Read(); },
                           [&](uint32_t error) {
                               return StartupKindReading{Kind(), {}, error};
                           });
    }

    StartupCapture Capture(const StartupEntry& entry) override {
        return InApartment([&] { return kind_->Capture(entry); },
                           [](uint32_t error) {
                               return StartupCapture{{}, error};
                           });
    }

    uint32_t TurnOff(const StartupEntry& entry, const std::wstring& record) override {
        return InApartment([&] { return kind_->TurnOff(entry, record); },
                           [](uint32_t error) { return error; });
    }

    // An unusable apartment answers false, so the entry is not reported as turned off.
    bool IsOff(const StartupEntry& entry, const std::wstring& record) override {
        return InApartment([&] { return kind_->IsOff(entry, record); },
                           [](uint32_t) { return false; });
    }

    std::optional<bool> MachineWideAt(const std::wstring& address) override {
        return kind_->MachineWideAt(address);
    }

    StartupRestore Restore(const std::wstring& address, const std::wstring& record) override {
        return InApartment([&] { return kind_->Restore(address, record); },
                           [](uint32_t error) {
                               return StartupRestore{StartupRestoreResult::Failed, error};
                           });
    }

  private:
    // `com` lives until InApartment returns, so the apartment is held across call(). `unusable`
    // must return the same type as call(), because the return type is taken from call().
    template <typename Call, typename Unusable>
    auto InApartment(Call&& call, Unusable&& unusable) const -> decltype(call()) {
        const ComForTheCall com(model_);
        if (!com.Usable()) return unusable(ErrorCode(com.Error()));
        return call();
    }

    const std::unique_ptr<StartupKindAccess> kind_;
    const DWORD model_;
};

}  // namespace

std::unique_ptr<StartupKindAccess> InComApartment(std::unique_ptr<StartupKindAccess> kind,
                                                  DWORD model) {
    return std::make_unique<ApartmentKind>(std::move(kind), model);
}

}  // namespace varnodel
