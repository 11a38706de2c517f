#pragma once

#include <windows.h>
#include <wbemidl.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/startup/startup_wmi_kind.h"

namespace varnodel::testing {

// WMI's root\subscription namespace of a made-up computer, in memory, behind IWbemServices and
// the objects and enumerators it hands out: event filters, consumers and the bindings between
// them, behaving as their documentation on learn.microsoft.com says where the start-up readers
// call them, and giving WBEM_E_NOT_SUPPORTED everywhere else. Created with std::make_shared: the
// objects it hands out keep it alive.
class WmiSubscriptionsStandIn final : public std::enable_shared_from_this<WmiSubscriptionsStandIn> {
  public:
    using Value = std::variant<std::monostate, std::wstring, bool, LONG>;  // monostate: null
    struct Instance {
        std::wstring className;
        std::map<std::wstring, Value> properties;
    };

    // A consumer of `className` named `name`, with its command properties when given; its path.
    std::wstring AddConsumer(const std::wstring& className, const std::wstring& name,
                             std::optional<std::wstring> executablePath,
                             std::optional<std::wstring> commandLineTemplate);
    // An event filter named `name`; with a namespace, one that lives there and is named from
    // here by its full path. Its path.
    std::wstring AddFilter(const std::wstring& name, const std::wstring& inNamespace = {});
    // Binds them, with the binding's own settings as WMI fills them in; the binding's path.
    std::wstring Bind(const std::wstring& filterPath, const std::wstring& consumerPath);
    // The object at `path` as WMI holds it now; none when there is none.
    Instance* Find(const std::wstring& path);
    bool Delete(const std::wstring& path);

    // What the binding's relative path is, keys in their order and quoted as WMI quotes them
    // (Describing an Instance Object Path, learn.microsoft.com).
    static std::wstring RelativePath(const Instance& instance);

    HRESULT connectError = S_OK;
    // What DeleteInstance gives when not S_OK: nothing is deleted then.
    HRESULT deleteError = S_OK;
    std::atomic<long> liveObjects{0};

    // Hands out a new connection to this stand-in's namespace.
    WmiSubscriptionsSource Source();

    // The objects in the order they were made.
    std::vector<std::pair<std::wstring, Instance>> objects;
};

}  // namespace varnodel::testing
