/*
 * Lists the permanent WMI event bindings in root\subscription whose consumer runs a command line;
 * each filter-to-consumer binding is one entry, addressed by its relative path. Turning one off
 * deletes only the binding, leaving filter and consumer in place. Putting it back spawns a new
 * binding from the recorded filter, consumer and settings. Every operation connects again through
 * the stored source. Restore first treats an existing binding at the address as already back.
 * Where commands were recorded, it also requires the consumer to still run exactly those. The
 * factory runs the kind in a multithreaded COM apartment and uses the local connection when given
 * no source.
 */
#include "platform/startup/startup_wmi_kind.h"

#include <windows.h>
#include <objbase.h>
#include <wbemidl.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/com_call.h"
#include "platform/startup/apartment_kind.h"
#include "platform/startup/kind_record.h"
#include "platform/unique_handle.h"

namespace varnodel {

namespace {

// Also each entry's location.
constexpr const wchar_t* kNamespace = L"root\\subscription";
constexpr const wchar_t* kBindingClass = L"__FilterToConsumerBinding";
constexpr const wchar_t* kCommandLineConsumer = L"CommandLineEventConsumer";
// How long one binding of the list may take to come; WMI that doesn't answer by then is taken
// as unreadable.
constexpr long kNextTimeoutMs = 15000;
// The binding's settings besides its filter and consumer, put back as recorded.
constexpr const wchar_t* kBindingFlags[] = {L"DeliverSynchronously", L"MaintainSecurityContext",
                                            L"SlowDownProviders"};
// Recorded as a number apart from the boolean flags, since it holds a VT_I4 rather than a VT_BOOL.
constexpr const wchar_t* kBindingQualityOfService = L"DeliveryQoS";

// WMI's status codes as HRESULTs: their enumeration is unsigned.
constexpr HRESULT AsResult(WBEMSTATUS status) {
    // Going through uint32_t keeps the bits unchanged, so for example kNotFound compares equal to
    // the HRESULT that GetObject returns for a missing object.
    return static_cast<HRESULT>(static_cast<uint32_t>(status));
}
constexpr HRESULT kNotFound = AsResult(WBEM_E_NOT_FOUND);
constexpr HRESULT kAlreadyExists = AsResult(WBEM_E_ALREADY_EXISTS);
constexpr HRESULT kTimedOut = AsResult(WBEM_E_TIMED_OUT);
constexpr HRESULT kInvalidObject = AsResult(WBEM_E_INVALID_OBJECT);

// Calls on the proxy impersonate this user; the process's own defaults (CoInitializeSecurity)
// are left to the process. An object that is no proxy takes no blanket, which is fine.
void SetCallSecurity(IUnknown* proxy) {
    ::CoSetProxyBlanket(proxy, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                        RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
}

// A connect that succeeds yet hands back no services becomes E_POINTER, so callers test only the
// HRESULT.
HRESULT ConnectSubscriptions(const WmiSubscriptionsSource& connect,
                             ComPointer<IWbemServices>& services) {
    const HRESULT result = connect(services.put());
    if (FAILED(result)) return result;
    return services ? S_OK : E_POINTER;
}

// WBEM_FLAG_RETURN_WBEM_COMPLETE makes the call synchronous. `path` may be a binding's relative
// path or a Filter or Consumer reference as the binding stores it.
HRESULT GetObjectAt(IWbemServices* services, const std::wstring& path,
                    ComPointer<IWbemClassObject>& object) {
    return services->GetObject(MakeBstr(path).get(), WBEM_FLAG_RETURN_WBEM_COMPLETE, nullptr,
                               object.put(), nullptr);
}

// A text property; none when missing, null or not text.
std::optional<std::wstring> TextProperty(IWbemClassObject* object, const wchar_t* name) {
    // The length comes from SysStringLen, so the whole BSTR is kept even if it holds a null
    // character.
    ScopedVariant value;
    if (FAILED(object->Get(name, 0, value.get(), nullptr, nullptr)) ||
        V_VT(value.get()) != VT_BSTR || !V_BSTR(value.get())) {
        return std::nullopt;
    }
    return std::wstring(V_BSTR(value.get()), ::SysStringLen(V_BSTR(value.get())));
}

// The class name is compared ordinally, ignoring case. A consumer of a class derived from
// CommandLineEventConsumer is accepted through InheritsFrom.
bool IsCommandLineConsumer(IWbemClassObject* consumer) {
    const auto className = TextProperty(consumer, L"__CLASS");
    if (className && ::CompareStringOrdinal(className->c_str(), -1, kCommandLineConsumer, -1,
                                            TRUE) == CSTR_EQUAL) {
        return true;
    }
    return consumer->InheritsFrom(kCommandLineConsumer) == WBEM_S_NO_ERROR;
}

// The filter's name, or its path where the filter can't be read.
std::wstring FilterName(IWbemServices* services, const std::wstring& filterPath) {
    ComPointer<IWbemClassObject> filter;
    if (SUCCEEDED(GetObjectAt(services, filterPath, filter))) {
        if (auto name = TextProperty(filter.get(), L"Name")) return *name;
    }
    return filterPath;
}

// The command lines a consumer runs, each of its properties that names one, in their order.
std::vector<std::wstring> ConsumerCommands(IWbemClassObject* consumer) {
    // ExecutablePath comes first, then CommandLineTemplate, and empty ones are skipped. Restore
    // compares these vectors whole, so order matters.
    std::vector<std::wstring> commands;
    for (const wchar_t* property : {L"ExecutablePath", L"CommandLineTemplate"}) {
        const auto command = TextProperty(consumer, property);
        if (command && !command->empty()) commands.push_back(*command);
    }
    return commands;
}

// The entry of a binding whose consumer runs a command line; none for other consumers, or when
// the consumer can't be read.
std::optional<StartupEntry> ReadBinding(IWbemServices* services, IWbemClassObject* binding) {
    // A binding whose filter can't be read is still listed, under the filter's path. One whose
    // consumer can't be fetched is not listed. The name is the consumer's Name, or its path when
    // it has none.
    const auto path = TextProperty(binding, L"__RELPATH");
    const auto consumerPath = TextProperty(binding, L"Consumer");
    const auto filterPath = TextProperty(binding, L"Filter");
    if (!path || !consumerPath || !filterPath) return std::nullopt;
    ComPointer<IWbemClassObject> consumer;
    if (FAILED(GetObjectAt(services, *consumerPath, consumer)) ||
        !IsCommandLineConsumer(consumer.get())) {
        return std::nullopt;
    }
    StartupEntry entry;
    entry.kind = StartupKind::WmiConsumer;
    entry.address = *path;
    entry.machineWide = true;
    entry.commands = ConsumerCommands(consumer.get());
    const std::wstring filterName = FilterName(services, *filterPath);
    entry.name = TextProperty(consumer.get(), L"Name").value_or(*consumerPath);
    entry.location = kNamespace;
    entry.state.key = StartupStateKey::BoundToFilter;
    entry.state.subject = filterName;
    return entry;
}

// The whole field set is kept so that CreateBinding can read the optional flags and Restore the
// recorded commands.
struct BindingRecord {
    static constexpr const wchar_t* kTag = L"wmi";

    std::wstring path;
    std::wstring filter;
    std::wstring consumer;
    SavedFields fields;

    static std::optional<BindingRecord> FromFields(const SavedFields& fields) {
        const auto path = fields.Text(L"path");
        const auto filter = fields.Text(L"Filter");
        const auto consumer = fields.Text(L"Consumer");
        // Any of the three that is missing or empty makes the record damaged.
        if (!path || !filter || !consumer || path->empty() || filter->empty() ||
            consumer->empty()) {
            return std::nullopt;
        }
        return BindingRecord{*path, *filter, *consumer, fields};
    }
    bool Names(const std::wstring& address) const { return path == address; }
};

HRESULT PutProperty(IWbemClassObject* object, const wchar_t* name, VARIANT& value) {
    return object->Put(name, 0, &value, 0);
}

// Makes the binding of the record anew, with its recorded settings.
HRESULT CreateBinding(IWbemServices* services, const BindingRecord& record) {
    ComPointer<IWbemClassObject> bindingClass;
    ComPointer<IWbemClassObject> binding;
    HRESULT result = GetObjectAt(services, kBindingClass, bindingClass);
    if (SUCCEEDED(result)) result = bindingClass->SpawnInstance(0, binding.put());
    if (FAILED(result)) return result;
    for (const auto& [name, text] :
         {std::pair{L"Filter", &record.filter}, std::pair{L"Consumer", &record.consumer}}) {
        ScopedVariant value;
        V_VT(value.get()) = VT_BSTR;
        V_BSTR(value.get()) = MakeBstr(*text).release();
        // A null BSTR from MakeBstr is taken as out of memory.
        if (!V_BSTR(value.get())) return E_OUTOFMEMORY;
        result = PutProperty(binding.get(), name, *value.get());
        if (FAILED(result)) return result;
    }
    for (const wchar_t* name : kBindingFlags) {
        const auto flag = record.fields.Number(name);
        if (!flag) continue;
        ScopedVariant value;
        V_VT(value.get()) = VT_BOOL;
        // Any nonzero recorded number counts as true.
        V_BOOL(value.get()) = *flag ? VARIANT_TRUE : VARIANT_FALSE;
        result = PutProperty(binding.get(), name, *value.get());
        if (FAILED(result)) return result;
    }
    if (const auto quality = record.fields.Number(kBindingQualityOfService)) {
        ScopedVariant value;
        V_VT(value.get()) = VT_I4;
        // Capture stored this VT_I4 through an unsigned cast; this cast turns it back.
        V_I4(value.get()) = static_cast<LONG>(*quality);
        result = PutProperty(binding.get(), kBindingQualityOfService, *value.get());
        if (FAILED(result)) return result;
    }
    result = services->PutInstance(binding.get(), WBEM_FLAG_CREATE_ONLY, nullptr, nullptr);
    // Made by someone else in between: it is there as recorded all the same.
    return result == kAlreadyExists ? S_OK : result;
}

class WmiStartupKind final : public StartupKindAccess {
  public:
    explicit WmiStartupKind(WmiSubscriptionsSource connect) : connect_(std::move(connect)) {}

    // Every one of them is the machine's.
    std::optional<bool> MachineWideAt(const std::wstring&) override { return true; }

    StartupKind Kind() const override { return StartupKind::WmiConsumer; }

    // The query returns at once and is read forward only, one binding per Next with a timeout. At
    // the end Next gives a success code with zero returned, which ends the loop without error. Any
    // failure empties the entries.
    StartupKindReading Read() override {
        StartupKindReading reading;
        reading.kind = StartupKind::WmiConsumer;
        ComPointer<IWbemServices> services;
        ComPointer<IEnumWbemClassObject> bindings;
        HRESULT result = ConnectSubscriptions(connect_, services);
        if (SUCCEEDED(result)) {
            result = services->ExecQuery(
                MakeBstr(L"WQL").get(),
                MakeBstr(L"SELECT * FROM " + std::wstring(kBindingClass)).get(),
                WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr, bindings.put());
        }
        // The enumerator is a proxy of its own, so it needs the same blanket as the services.
        if (SUCCEEDED(result)) SetCallSecurity(bindings.get());
        while (SUCCEEDED(result)) {
            ComPointer<IWbemClassObject> binding;
            ULONG returned = 0;
            result = bindings->Next(kNextTimeoutMs, 1, binding.put(), &returned);
            // WBEM_S_TIMEDOUT is a success code; it is turned into a failure so that an
            // unanswering WMI reports an error instead of a short list.
            if (result == WBEM_S_TIMEDOUT) result = kTimedOut;
            if (FAILED(result) || returned == 0 || !binding) break;
            if (auto entry = ReadBinding(services.get(), binding.get())) {
                reading.entries.push_back(std::move(*entry));
            }
        }
        if (FAILED(result)) {
            reading.entries.clear();
            reading.error = ErrorCode(result);
        }
        return reading;
    }

    // Records path, Filter and Consumer, each flag found as a VT_BOOL, the QoS when it is a VT_I4,
    // the consumer's commands and the binding's text. When the consumer can't be fetched, no
    // commands are recorded, and Restore then skips its command check.
    StartupCapture Capture(const StartupEntry& entry) override {
        ComPointer<IWbemServices> services;
        ComPointer<IWbemClassObject> binding;
        HRESULT result = ConnectSubscriptions(connect_, services);
        if (SUCCEEDED(result)) result = GetObjectAt(services.get(), entry.address, binding);
        if (FAILED(result)) return {L"", ErrorCode(result)};
        const auto filter = TextProperty(binding.get(), L"Filter");
        const auto consumer = TextProperty(binding.get(), L"Consumer");
        if (!filter || !consumer) return {L"", ErrorCode(kInvalidObject)};

        SavedFields fields = NewKindRecord(BindingRecord::kTag);
        fields.Add(L"path", TextProperty(binding.get(), L"__RELPATH").value_or(entry.address));
        fields.Add(L"Filter", *filter);
        fields.Add(L"Consumer", *consumer);
        for (const wchar_t* name : kBindingFlags) {
            ScopedVariant value;
            if (SUCCEEDED(binding->Get(name, 0, value.get(), nullptr, nullptr)) &&
                V_VT(value.get()) == VT_BOOL) {
                fields.AddNumber(name, V_BOOL(value.get()) != VARIANT_FALSE ? 1 : 0);
            }
        }
        ScopedVariant quality;
        if (SUCCEEDED(binding->Get(kBindingQualityOfService, 0, quality.get(), nullptr, nullptr)) &&
            V_VT(quality.get()) == VT_I4) {
            fields.AddNumber(kBindingQualityOfService, static_cast<uint32_t>(V_I4(quality.get())));
        }
        // What the consumer runs, so that the binding is made anew only while it runs that.
        ComPointer<IWbemClassObject> consumed;
        if (SUCCEEDED(GetObjectAt(services.get(), *consumer, consumed))) {
            for (const std::wstring& command : ConsumerCommands(consumed.get())) {
                fields.Add(L"command", command);
            }
        }
        // The whole binding as WMI writes it, for a person reading the record.
        fields.Add(L"text", ReadBstr([&](BSTR* text) { return binding->GetObjectText(0, text); }));
        return {fields.Encode(), ERROR_SUCCESS};
    }

    // The record must parse and name this binding before anything is deleted.
    uint32_t TurnOff(const StartupEntry& entry, const std::wstring& record) override {
        if (!KindRecordAt<BindingRecord>(entry.address, record)) return kStartupRecordDamaged;
        ComPointer<IWbemServices> services;
        HRESULT result = ConnectSubscriptions(connect_, services);
        if (SUCCEEDED(result)) {
            result = services->DeleteInstance(MakeBstr(entry.address).get(), 0, nullptr, nullptr);
        }
        return FAILED(result) ? ErrorCode(result) : ERROR_SUCCESS;
    }

    // Only WBEM_E_NOT_FOUND counts as off. A failed connect or any other error reports it as still
    // on.
    bool IsOff(const StartupEntry& entry, const std::wstring&) override {
        ComPointer<IWbemServices> services;
        ComPointer<IWbemClassObject> binding;
        HRESULT result = ConnectSubscriptions(connect_, services);
        if (FAILED(result)) return false;
        result = GetObjectAt(services.get(), entry.address, binding);
        return result == kNotFound;
    }

    // Example: the binding is already back at its address, so the result is Restored with no
    // change. The binding is missing and the consumer is gone, so the result is ChangedSince. The
    // binding is missing and the consumer still runs the recorded commands, so the binding is made
    // anew.
    StartupRestore Restore(const std::wstring& address, const std::wstring& record) override {
        const std::optional<BindingRecord> recorded = KindRecordAt<BindingRecord>(address, record);
        if (!recorded) return {StartupRestoreResult::Failed, kStartupRecordDamaged};
        ComPointer<IWbemServices> services;
        ComPointer<IWbemClassObject> binding;
        HRESULT result = ConnectSubscriptions(connect_, services);
        if (FAILED(result)) return {StartupRestoreResult::Failed, ErrorCode(result)};
        // Filter and consumer make the binding's key: one at the address is the recorded one.
        result = GetObjectAt(services.get(), address, binding);
        if (SUCCEEDED(result)) return {StartupRestoreResult::Restored, ERROR_SUCCESS};
        if (result != kNotFound) return {StartupRestoreResult::Failed, ErrorCode(result)};
        // A consumer that runs another command now is someone else's: binding it again would
        // start that. Records made before the commands were kept have none.
        const std::vector<std::wstring> commands = recorded->fields.All(L"command");
        if (!commands.empty()) {
            ComPointer<IWbemClassObject> consumer;
            result = GetObjectAt(services.get(), recorded->consumer, consumer);
            // With its consumer deleted, the binding can't be put back as recorded.
            if (result == kNotFound) return {StartupRestoreResult::ChangedSince, ERROR_SUCCESS};
            if (FAILED(result)) return {StartupRestoreResult::Failed, ErrorCode(result)};
            if (ConsumerCommands(consumer.get()) != commands) {
                return {StartupRestoreResult::ChangedSince, ERROR_SUCCESS};
            }
        }
        result = CreateBinding(services.get(), *recorded);
        if (FAILED(result)) return {StartupRestoreResult::Failed, ErrorCode(result)};
        return {StartupRestoreResult::Restored, ERROR_SUCCESS};
    }

  private:
    WmiSubscriptionsSource connect_;
};

}  // namespace

// The out pointer is cleared first. Null user and password connect as the current user, and the
// call security is set on the services proxy before the caller gets its own reference.
HRESULT ConnectSystemSubscriptions(IWbemServices** services) {
    if (!services) return E_POINTER;
    *services = nullptr;
    ComPointer<IWbemLocator> locator;
    HRESULT result = ::CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IWbemLocator, locator.put_void());
    if (FAILED(result)) return result;
    // The connection is made, or fails, within two minutes even when WMI doesn't answer.
    ComPointer<IWbemServices> connected;
    result =
        locator->ConnectServer(MakeBstr(kNamespace).get(), nullptr, nullptr, nullptr,
                               WBEM_FLAG_CONNECT_USE_MAX_WAIT, nullptr, nullptr, connected.put());
    if (FAILED(result)) return result;
    SetCallSecurity(connected.get());
    *services = connected.get();
    (*services)->AddRef();
    return S_OK;
}

// An empty source falls back to ConnectSystemSubscriptions.
std::unique_ptr<StartupKindAccess> CreateWmiStartupKind(WmiSubscriptionsSource connect) {
    return InComApartment(
        std::make_unique<WmiStartupKind>(connect ? std::move(connect) : ConnectSystemSubscriptions),
        COINIT_MULTITHREADED);
}

}  // namespace varnodel
