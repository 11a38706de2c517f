/*
 * An in-memory store of WMI event subscriptions answers IWbemServices calls through three COM
 * classes. StandInServices looks up, replaces, deletes and queries entries in the owner's
 * `objects` list. StandInEnumerator hands out a snapshot of a query's matches. StandInClassObject
 * carries its own copy of one Instance. Each of these objects holds a shared_ptr to the
 * WmiSubscriptionsStandIn, so the store lasts as long as any of them. Objects are keyed by the
 * paths RelativePath builds and matched without regard to case. Source() is the way in, and the
 * remaining interface methods all return WBEM_E_NOT_SUPPORTED.
 */
#include "tests/support/wmi_subscriptions_stand_in.h"

#include <oleauto.h>

#include <algorithm>
#include <utility>

#include "tests/support/com_stand_in.h"

// COM interfaces have no virtual destructor, by design: an object deletes itself through its own
// class in Release, never through an interface pointer.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace varnodel::testing {

namespace {

using Instance = WmiSubscriptionsStandIn::Instance;
using Value = WmiSubscriptionsStandIn::Value;

// The WBEM_E_* values are above INT_MAX. Converting through uint32_t keeps their bit pattern,
// giving the negative HRESULT that FAILED() recognises.
constexpr HRESULT AsResult(WBEMSTATUS status) {
    return static_cast<HRESULT>(static_cast<uint32_t>(status));
}
constexpr HRESULT kNotFound = AsResult(WBEM_E_NOT_FOUND);
constexpr HRESULT kNotSupported = AsResult(WBEM_E_NOT_SUPPORTED);
constexpr HRESULT kAlreadyExists = AsResult(WBEM_E_ALREADY_EXISTS);
constexpr HRESULT kInvalidParameter = AsResult(WBEM_E_INVALID_PARAMETER);
constexpr HRESULT kInvalidQuery = AsResult(WBEM_E_INVALID_QUERY);

// GetObject serves this name as a class, and RelativePath picks the two-key Consumer/Filter form
// for it.
constexpr const wchar_t* kBindingClass = L"__FilterToConsumerBinding";

// The comparison is ordinal with ignoreCase TRUE, so L"__relpath" equals L"__RELPATH" and no
// locale rules apply. Lengths are passed explicitly, so an embedded null character takes part in
// the comparison.
bool SameName(const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                  static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// A null BSTR reads as empty. SysStringLen gives the stored length, so embedded nulls are kept.
std::wstring Text(const BSTR text) {
    return text ? std::wstring(text, ::SysStringLen(text)) : std::wstring();
}

// Returns null both when the property is absent and when it holds a bool, a LONG or null. The map
// lookup here matches case exactly, unlike the case-blind search in Get.
const std::wstring* TextOf(const Instance& instance, const wchar_t* name) {
    const auto found = instance.properties.find(name);
    return found == instance.properties.end() ? nullptr : std::get_if<std::wstring>(&found->second);
}

// A key's value inside a path: backslashes and quotes escaped.
std::wstring Quoted(const std::wstring& text) {
    // For example, C:\a"b becomes "C:\\a\"b": each backslash and quote gets a backslash before it,
    // then the whole value is wrapped in quotes.
    std::wstring quoted = L"\"";
    for (const wchar_t c : text) {
        if (c == L'\\' || c == L'"') quoted += L'\\';
        quoted += c;
    }
    return quoted + L"\"";
}

// VariantInit comes first, so the VARIANT is initialised before any member is set. A BSTR put here
// belongs to the caller, who frees it, for example with VariantClear.
HRESULT ToVariant(const Value& value, VARIANT* out) {
    ::VariantInit(out);
    if (const auto* text = std::get_if<std::wstring>(&value)) {
        V_VT(out) = VT_BSTR;
        // The copy uses the string's length, so embedded nulls survive. A failed allocation is
        // reported as E_OUTOFMEMORY.
        V_BSTR(out) = ::SysAllocStringLen(text->data(), static_cast<UINT>(text->size()));
        return V_BSTR(out) ? S_OK : E_OUTOFMEMORY;
    }
    if (const auto* flag = std::get_if<bool>(&value)) {
        V_VT(out) = VT_BOOL;
        // VARIANT_BOOL encodes true as VARIANT_TRUE (-1), not 1.
        V_BOOL(out) = *flag ? VARIANT_TRUE : VARIANT_FALSE;
    } else if (const auto* number = std::get_if<LONG>(&value)) {
        V_VT(out) = VT_I4;
        V_I4(out) = *number;
    } else {
        // std::monostate, the null value, becomes VT_NULL.
        V_VT(out) = VT_NULL;
    }
    return S_OK;
}

template <typename Interface>
class StandInObject : public CountedComObject<WmiSubscriptionsStandIn, Interface> {
  public:
    explicit StandInObject(std::shared_ptr<WmiSubscriptionsStandIn> owner)
        : CountedComObject<WmiSubscriptionsStandIn, Interface>(std::move(owner)) {}

  protected:
    // Derived classes use this to reach Find, `objects` and the error settings, and to hand the
    // same owner to the objects they create.
    const std::shared_ptr<WmiSubscriptionsStandIn>& Owner() const { return this->TheOwner(); }
};

// A copy of an object, or of a class when `isClass`: what GetObject and the enumerators hand
// out is the caller's own (IWbemClassObject, learn.microsoft.com).
class StandInClassObject final : public StandInObject<IWbemClassObject> {
  public:
    // The instance is taken by value, so a Put on this object changes only its copy. The owner's
    // list changes only when the copy is passed to PutInstance.
    StandInClassObject(std::shared_ptr<WmiSubscriptionsStandIn> owner, Instance instance,
                       bool isClass)
        : StandInObject(std::move(owner)), instance_(std::move(instance)), isClass_(isClass) {}

    // PutInstance reads this after a dynamic_cast to learn what to store.
    const Instance& Held() const { return instance_; }

    // The system properties __CLASS and __RELPATH besides the object's own; a property the
    // object lacks gives WBEM_E_NOT_FOUND (IWbemClassObject::Get).
    HRESULT STDMETHODCALLTYPE Get(LPCWSTR name, LONG, VARIANT* value, CIMTYPE* type,
                                  LONG* flavor) override {
        // Whatever is found, the type is reported as CIM_EMPTY and the flavor as 0.
        if (!name) return kInvalidParameter;
        if (type) *type = CIM_EMPTY;
        if (flavor) *flavor = 0;
        Value found;
        // For an instance of CommandLineEventConsumer named A, __CLASS is CommandLineEventConsumer
        // and __RELPATH is CommandLineEventConsumer.Name="A". A class object leaves __RELPATH
        // null, which comes out as VT_NULL.
        if (SameName(name, L"__CLASS")) {
            found = instance_.className;
        } else if (SameName(name, L"__RELPATH")) {
            if (!isClass_) found = WmiSubscriptionsStandIn::RelativePath(instance_);
        } else {
            // A linear case-blind search, so L"name" finds a stored L"Name".
            const auto it = std::find_if(instance_.properties.begin(), instance_.properties.end(),
                                         [&](const auto& p) { return SameName(p.first, name); });
            if (it == instance_.properties.end()) return kNotFound;
            found = it->second;
        }
        // A null `value` lets a caller test only that the property exists: S_OK without a VARIANT.
        return value ? ToVariant(found, value) : S_OK;
    }
    HRESULT STDMETHODCALLTYPE Put(LPCWSTR name, LONG, VARIANT* value, CIMTYPE) override {
        // Only the four variant kinds ToVariant produces are accepted. VT_NULL leaves `stored` as
        // null, and every other type is refused before anything changes.
        if (!name || !value) return kInvalidParameter;
        Value stored;
        switch (V_VT(value)) {
            case VT_BSTR:
                stored = Text(V_BSTR(value));
                break;
            case VT_BOOL:
                // Any nonzero VARIANT_BOOL counts as true.
                stored = V_BOOL(value) != VARIANT_FALSE;
                break;
            case VT_I4:
                stored = V_I4(value);
                break;
            case VT_NULL:
                break;
            default:
                return AsResult(WBEM_E_TYPE_MISMATCH);
        }
        // The key is stored as spelled, through operator[]. A Put on an existing key replaces its
        // value in this copy only.
        instance_.properties[name] = std::move(stored);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetObjectText(LONG, BSTR* text) override {
        if (!text) return kInvalidParameter;
        // Only string properties are written, quoted as in paths; bool, LONG and null properties
        // are left out. The std::map keeps them in name order.
        std::wstring made = L"instance of " + instance_.className + L"\n{\n";
        for (const auto& [name, value] : instance_.properties) {
            if (const auto* t = std::get_if<std::wstring>(&value)) {
                made += L"\t" + name + L" = " + Quoted(*t) + L";\n";
            }
        }
        made += L"};\n";
        *text = ::SysAllocStringLen(made.data(), static_cast<UINT>(made.size()));
        return *text ? S_OK : E_OUTOFMEMORY;
    }
    // Only a class spawns instances (IWbemClassObject::SpawnInstance).
    HRESULT STDMETHODCALLTYPE SpawnInstance(LONG, IWbemClassObject** made) override {
        // The new instance has the class's name and no properties, so the caller must Put the keys
        // before PutInstance can give it a real path.
        if (!made) return kInvalidParameter;
        *made = nullptr;
        if (!isClass_) return AsResult(WBEM_E_INCOMPLETE_CLASS);
        *made = new StandInClassObject(Owner(), Instance{instance_.className, {}}, false);
        return S_OK;
    }
    // Every consumer class derives from __EventConsumer; nothing here derives from the
    // command-line consumer.
    HRESULT STDMETHODCALLTYPE InheritsFrom(LPCWSTR ancestor) override {
        if (!ancestor) return kInvalidParameter;
        // The suffix test is case-sensitive. The only ancestor that gives WBEM_S_NO_ERROR is
        // __EventConsumer, asked of a class whose name ends in "EventConsumer"; every other pair
        // gives WBEM_S_FALSE.
        const bool consumer = instance_.className.ends_with(L"EventConsumer");
        if (consumer && SameName(ancestor, L"__EventConsumer")) return WBEM_S_NO_ERROR;
        return WBEM_S_FALSE;
    }

    // The remaining IWbemClassObject methods are not supported.
    HRESULT STDMETHODCALLTYPE GetQualifierSet(IWbemQualifierSet**) override {
        return kNotSupported;
    }
    HRESULT STDMETHODCALLTYPE Delete(LPCWSTR) override { return kNotSupported; }
    HRESULT STDMETHODCALLTYPE GetNames(LPCWSTR, LONG, VARIANT*, SAFEARRAY**) override {
        return kNotSupported;
    }
    HRESULT STDMETHODCALLTYPE BeginEnumeration(LONG) override { return kNotSupported; }
    HRESULT STDMETHODCALLTYPE Next(LONG, BSTR*, VARIANT*, CIMTYPE*, LONG*) override {
        return kNotSupported;
    }
    HRESULT STDMETHODCALLTYPE EndEnumeration() override { return kNotSupported; }
    HRESULT STDMETHODCALLTYPE GetPropertyQualifierSet(LPCWSTR, IWbemQualifierSet**) override {
        return kNotSupported;
    }
    HRESULT STDMETHODCALLTYPE Clone(IWbemClassObject**) override { return kNotSupported; }
    HRESULT STDMETHODCALLTYPE SpawnDerivedClass(LONG, IWbemClassObject**) override {
        return kNotSupported;
    }
    HRESULT STDMETHODCALLTYPE CompareTo(LONG, IWbemClassObject*) override { return kNotSupported; }
    HRESULT STDMETHODCALLTYPE GetPropertyOrigin(LPCWSTR, BSTR*) override { return kNotSupported; }
    HRESULT STDMETHODCALLTYPE GetMethod(LPCWSTR, LONG, IWbemClassObject**,
                                        IWbemClassObject**) override {
        return kNotSupported;
    }
    HRESULT STDMETHODCALLTYPE PutMethod(LPCWSTR, LONG, IWbemClassObject*,
                                        IWbemClassObject*) override {
        return kNotSupported;
    }
    HRESULT STDMETHODCALLTYPE DeleteMethod(LPCWSTR) override { return kNotSupported; }
    HRESULT STDMETHODCALLTYPE BeginMethodEnumeration(LONG) override { return kNotSupported; }
    HRESULT STDMETHODCALLTYPE NextMethod(LONG, BSTR*, IWbemClassObject**,
                                         IWbemClassObject**) override {
        return kNotSupported;
    }
    HRESULT STDMETHODCALLTYPE EndMethodEnumeration() override { return kNotSupported; }
    HRESULT STDMETHODCALLTYPE GetMethodQualifierSet(LPCWSTR, IWbemQualifierSet**) override {
        return kNotSupported;
    }
    HRESULT STDMETHODCALLTYPE GetMethodOrigin(LPCWSTR, BSTR*) override { return kNotSupported; }

  private:
    // This object's own copy, separate from the owner's list.
    Instance instance_;
    // Set only for the binding class that GetObject returns. It lets SpawnInstance work and keeps
    // __RELPATH null.
    bool isClass_;
};

// The objects a query found, as they were then.
class StandInEnumerator final : public StandInObject<IEnumWbemClassObject> {
  public:
    // A snapshot taken when the query ran: later adds and deletes in the owner leave it unchanged.
    StandInEnumerator(std::shared_ptr<WmiSubscriptionsStandIn> owner, std::vector<Instance> found)
        : StandInObject(std::move(owner)), found_(std::move(found)) {}

    // Fewer than asked for, at the end: WBEM_S_FALSE (IEnumWbemClassObject::Next).
    HRESULT STDMETHODCALLTYPE Next(LONG, ULONG count, IWbemClassObject** objects,
                                   ULONG* returned) override {
        if (!objects || !returned) return kInvalidParameter;
        *returned = 0;
        // Each object is a fresh copy from the cursor on; the timeout is ignored. With 3 found,
        // Next(count 2) gives 2 and WBEM_S_NO_ERROR, the next call gives 1 and WBEM_S_FALSE, and
        // later calls give 0 and WBEM_S_FALSE.
        while (*returned < count && next_ < found_.size()) {
            objects[(*returned)++] = new StandInClassObject(Owner(), found_[next_++], false);
        }
        return *returned == count ? WBEM_S_NO_ERROR : WBEM_S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        // Rewinding lets the same snapshot be read again, as new copies.
        next_ = 0;
        return WBEM_S_NO_ERROR;
    }
    HRESULT STDMETHODCALLTYPE NextAsync(ULONG, IWbemObjectSink*) override { return kNotSupported; }
    HRESULT STDMETHODCALLTYPE Clone(IEnumWbemClassObject**) override { return kNotSupported; }
    HRESULT STDMETHODCALLTYPE Skip(LONG, ULONG) override { return kNotSupported; }

  private:
    std::vector<Instance> found_;
    // Index into found_ of the next object to hand out.
    size_t next_ = 0;
};

// The connection that each call of Source() creates.
class StandInServices final : public StandInObject<IWbemServices> {
  public:
    using StandInObject::StandInObject;

    // A class by its name, or an object by its path (IWbemServices::GetObject).
    HRESULT STDMETHODCALLTYPE GetObject(const BSTR path, LONG, IWbemContext*,
                                        IWbemClassObject** object, IWbemCallResult**) override {
        // The binding class is the only class served, as a class object for SpawnInstance. Any
        // other text is looked up as an object path, case-blind, and the caller gets a copy.
        if (!object) return kInvalidParameter;
        *object = nullptr;
        const std::wstring text = Text(path);
        if (SameName(text, kBindingClass)) {
            *object = new StandInClassObject(Owner(), Instance{kBindingClass, {}}, true);
            return WBEM_S_NO_ERROR;
        }
        const Instance* found = Owner()->Find(text);
        if (!found) return kNotFound;
        *object = new StandInClassObject(Owner(), *found, false);
        return WBEM_S_NO_ERROR;
    }
    // WBEM_FLAG_CREATE_ONLY: an object at its path already is WBEM_E_ALREADY_EXISTS
    // (IWbemServices::PutInstance).
    HRESULT STDMETHODCALLTYPE PutInstance(IWbemClassObject* object, LONG flags, IWbemContext*,
                                          IWbemCallResult**) override {
        const auto* ours = dynamic_cast<StandInClassObject*>(object);
        if (!ours) return kInvalidParameter;
        // The path is recomputed from the copy's current keys, so the Name put before this call
        // decides which entry it creates or replaces.
        const std::wstring path = WmiSubscriptionsStandIn::RelativePath(ours->Held());
        if (Instance* there = Owner()->Find(path)) {
            if (flags & WBEM_FLAG_CREATE_ONLY) return kAlreadyExists;
            *there = ours->Held();
            return WBEM_S_NO_ERROR;
        }
        // A new object goes at the end, keeping `objects` in creation order.
        Owner()->objects.push_back({path, ours->Held()});
        return WBEM_S_NO_ERROR;
    }
    HRESULT STDMETHODCALLTYPE DeleteInstance(const BSTR path, LONG, IWbemContext*,
                                             IWbemCallResult**) override {
        // The configured failure is checked first, so nothing is deleted when it is set.
        if (FAILED(Owner()->deleteError)) return Owner()->deleteError;
        return Owner()->Delete(Text(path)) ? HRESULT{WBEM_S_NO_ERROR} : kNotFound;
    }
    // "SELECT * FROM <class>" alone: what the readers ask.
    HRESULT STDMETHODCALLTYPE ExecQuery(const BSTR language, const BSTR query, LONG, IWbemContext*,
                                        IEnumWbemClassObject** found) override {
        // The output is cleared first, so every failing path leaves it null.
        if (!found) return kInvalidParameter;
        *found = nullptr;
        const std::wstring prefix = L"SELECT * FROM ";
        const std::wstring text = Text(query);
        // The language name is compared case-blind, so "wql" is accepted as well.
        if (!SameName(Text(language), L"WQL")) return AsResult(WBEM_E_INVALID_QUERY_TYPE);
        // The prefix is case-blind and must be followed by at least one character. For "select *
        // from __EventFilter", className is "__EventFilter". No WHERE clause or other text is
        // understood: anything after the prefix is taken as the class name.
        if (text.size() <= prefix.size() || !SameName(text.substr(0, prefix.size()), prefix)) {
            return kInvalidQuery;
        }
        const std::wstring className = text.substr(prefix.size());
        std::vector<Instance> matching;
        // Matches follow the owner's creation order.
        for (const auto& [path, instance] : Owner()->objects) {
            if (SameName(instance.className, className)) matching.push_back(instance);
        }
        *found = new StandInEnumerator(Owner(), std::move(matching));
        return WBEM_S_NO_ERROR;
    }

    // The remaining IWbemServices methods are not supported.
    HRESULT STDMETHODCALLTYPE OpenNamespace(const BSTR, LONG, IWbemContext*, IWbemServices**,
                                            IWbemCallResult**) override {
        return kNotSupported;
    }
    HRESULT STDMETHODCALLTYPE CancelAsyncCall(IWbemObjectSink*) override { return kNotSupported; }
    HRESULT STDMETHODCALLTYPE QueryObjectSink(LONG, IWbemObjectSink**) override {
        return kNotSupported;
    }
    HRESULT STDMETHODCALLTYPE GetObjectAsync(const BSTR, LONG, IWbemContext*,
                                             IWbemObjectSink*) override {
        return kNotSupported;
    }
    HRESULT STDMETHODCALLTYPE PutClass(IWbemClassObject*, LONG, IWbemContext*,
                                       IWbemCallResult**) override {
        return kNotSupported;
    }
    HRESULT STDMETHODCALLTYPE PutClassAsync(IWbemClassObject*, LONG, IWbemContext*,
                                            IWbemObjectSink*) override {
        return kNotSupported;
    }
    HRESULT STDMETHODCALLTYPE DeleteClass(const BSTR, LONG, IWbemContext*,
                                          IWbemCallResult**) override {
        return kNotSupported;
    }
    HRESULT STDMETHODCALLTYPE DeleteClassAsync(const BSTR, LONG, IWbemContext*,
                                               IWbemObjectSink*) override {
        return kNotSupported;
    }
    HRESULT STDMETHODCALLTYPE CreateClassEnum(const BSTR, LONG, IWbemContext*,
                                              IEnumWbemClassObject**) override {
        return kNotSupported;
    }
    HRESULT STDMETHODCALLTYPE CreateClassEnumAsync(const BSTR, LONG, IWbemContext*,
                                                   IWbemObjectSink*) override {
        return kNotSupported;
    }
    HRESULT STDMETHODCALLTYPE PutInstanceAsync(IWbemClassObject*, LONG, IWbemContext*,
                                               IWbemObjectSink*) override {
        return kNotSupported;
    }
    HRESULT STDMETHODCALLTYPE DeleteInstanceAsync(const BSTR, LONG, IWbemContext*,
                                                  IWbemObjectSink*) override {
        return kNotSupported;
    }
    HRESULT STDMETHODCALLTYPE CreateInstanceEnum(const BSTR, LONG, IWbemContext*,
                                                 IEnumWbemClassObject**) override {
        return kNotSupported;
    }
    HRESULT STDMETHODCALLTYPE CreateInstanceEnumAsync(const BSTR, LONG, IWbemContext*,
                                                      IWbemObjectSink*) override {
        return kNotSupported;
    }
    HRESULT STDMETHODCALLTYPE ExecQueryAsync(const BSTR, const BSTR, LONG, IWbemContext*,
                                             IWbemObjectSink*) override {
        return kNotSupported;
    }
    HRESULT STDMETHODCALLTYPE ExecNotificationQuery(const BSTR, const BSTR, LONG, IWbemContext*,
                                                    IEnumWbemClassObject**) override {
        return kNotSupported;
    }
    HRESULT STDMETHODCALLTYPE ExecNotificationQueryAsync(const BSTR, const BSTR, LONG,
                                                         IWbemContext*, IWbemObjectSink*) override {
        return kNotSupported;
    }
    HRESULT STDMETHODCALLTYPE ExecMethod(const BSTR, const BSTR, LONG, IWbemContext*,
                                         IWbemClassObject*, IWbemClassObject**,
                                         IWbemCallResult**) override {
        return kNotSupported;
    }
    HRESULT STDMETHODCALLTYPE ExecMethodAsync(const BSTR, const BSTR, LONG, IWbemContext*,
                                              IWbemClassObject*, IWbemObjectSink*) override {
        return kNotSupported;
    }
};

}  // namespace

// For a binding, the keys come in the order Consumer then Filter. A key that is missing or not a
// string becomes "". For example, binding CommandLineEventConsumer.Name="C" to
// __EventFilter.Name="F" gives
// __FilterToConsumerBinding.Consumer="CommandLineEventConsumer.Name=\"C\"",Filter="__EventFilter.Name=\"F\"".
std::wstring WmiSubscriptionsStandIn::RelativePath(const Instance& instance) {
    const auto key = [&](const wchar_t* name) {
        const std::wstring* value = TextOf(instance, name);
        return value ? Quoted(*value) : std::wstring(L"\"\"");
    };
    if (SameName(instance.className, kBindingClass)) {
        return instance.className + L".Consumer=" + key(L"Consumer") + L",Filter=" + key(L"Filter");
    }
    return instance.className + L".Name=" + key(L"Name");
}

std::wstring WmiSubscriptionsStandIn::AddConsumer(const std::wstring& className,
                                                  const std::wstring& name,
                                                  std::optional<std::wstring> executablePath,
                                                  std::optional<std::wstring> commandLineTemplate) {
    Instance consumer{className, {{L"Name", name}}};
    // This class test is case-exact. Command-line consumers always carry both properties, null
    // when not given, so Get on them gives VT_NULL rather than WBEM_E_NOT_FOUND.
    if (className == L"CommandLineEventConsumer") {
        consumer.properties[L"ExecutablePath"] = Value();
        consumer.properties[L"CommandLineTemplate"] = Value();
    }
    if (executablePath) consumer.properties[L"ExecutablePath"] = *executablePath;
    if (commandLineTemplate) consumer.properties[L"CommandLineTemplate"] = *commandLineTemplate;
    const std::wstring path = RelativePath(consumer);
    // Deleting first and then appending means one entry per path. A consumer added again replaces
    // the old one and moves to the end.
    Delete(path);
    objects.push_back({path, std::move(consumer)});
    return path;
}

std::wstring WmiSubscriptionsStandIn::AddFilter(const std::wstring& name,
                                                const std::wstring& inNamespace) {
    Instance filter{
        L"__EventFilter",
        {{L"Name", name}, {L"Query", std::wstring(L"SELECT * FROM __InstanceCreationEvent")}}};
    std::wstring path = RelativePath(filter);
    // With inNamespace root\cimv2 and name F, the key becomes
    // \\.\root\cimv2:__EventFilter.Name="F". Only that full text finds it, while the instance's
    // own __RELPATH stays the short form.
    if (!inNamespace.empty()) path = L"\\\\.\\" + inNamespace + L":" + path;
    Delete(path);
    objects.push_back({path, std::move(filter)});
    return path;
}

std::wstring WmiSubscriptionsStandIn::Bind(const std::wstring& filterPath,
                                           const std::wstring& consumerPath) {
    // The filter and consumer paths are stored exactly as given. The four delivery settings start
    // at false and 0.
    Instance binding{kBindingClass,
                     {{L"Filter", filterPath},
                      {L"Consumer", consumerPath},
                      {L"DeliverSynchronously", false},
                      {L"MaintainSecurityContext", false},
                      {L"SlowDownProviders", false},
                      {L"DeliveryQoS", LONG{0}}}};
    const std::wstring path = RelativePath(binding);
    Delete(path);
    objects.push_back({path, std::move(binding)});
    return path;
}

WmiSubscriptionsStandIn::Instance* WmiSubscriptionsStandIn::Find(const std::wstring& path) {
    // Returns the first case-blind match. The pointer is into `objects`, so a later push_back or
    // erase can invalidate it.
    for (auto& [at, instance] : objects) {
        if (SameName(at, path)) return &instance;
    }
    return nullptr;
}

bool WmiSubscriptionsStandIn::Delete(const std::wstring& path) {
    // Removes only the first match and reports whether there was one.
    const auto it = std::find_if(objects.begin(), objects.end(),
                                 [&](const auto& object) { return SameName(object.first, path); });
    if (it == objects.end()) return false;
    objects.erase(it);
    return true;
}

WmiSubscriptionsSource WmiSubscriptionsStandIn::Source() {
    return [owner = shared_from_this()](IWbemServices** services) -> HRESULT {
        if (!services) return E_POINTER;
        *services = nullptr;
        // connectError is read at each call, so a test can make one connection fail and the next
        // succeed.
        if (FAILED(owner->connectError)) return owner->connectError;
        *services = new StandInServices(owner);
        return S_OK;
    };
}

}  // namespace varnodel::testing
