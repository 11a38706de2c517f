#pragma once

#include <windows.h>
#include <unknwn.h>

#include <memory>
#include <utility>

// COM interfaces have no virtual destructor, by design: an object deletes itself through its own
// class in Release, never through an interface pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace varnodel::testing {

// IUnknown for an in-memory object of a stand-in that implements `Interface` and the interfaces
// `Also` it derives from, done as COM's rules say: QueryInterface answers for each of them and
// for IUnknown with the same pointer, adding a reference; the object is deleted with its last
// Release. It keeps its `Owner` alive and counts itself in the owner's `liveObjects`, so that a
// test can tell that the code under test released everything it was handed.
template <typename Owner, typename Interface, typename... Also>
class CountedComObject : public Interface {
  public:
    explicit CountedComObject(std::shared_ptr<Owner> owner) : owner_(std::move(owner)) {
        ++owner_->liveObjects;
    }
    CountedComObject(const CountedComObject&) = delete;
    CountedComObject& operator=(const CountedComObject&) = delete;
    virtual ~CountedComObject() { --owner_->liveObjects; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == __uuidof(Interface) || ((iid == __uuidof(Also)) || ...)) {
            *out = static_cast<Interface*>(this);
            this->AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ::InterlockedIncrement(&references_); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = ::InterlockedDecrement(&references_);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

  protected:
    const std::shared_ptr<Owner>& TheOwner() const { return owner_; }

  private:
    std::shared_ptr<Owner> owner_;
    LONG references_ = 1;  // the creator's
};

}  // namespace varnodel::testing

#pragma GCC diagnostic pop
