// Reference-counted interface objects of the XML library and their error convention: every
// interface operation returns a status; a failure records its message for the calling thread,
// and the caller's side raises it again as ESafeCallError.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

// A 128-bit interface identifier.
struct TGUID {
  uint32_t D1;
  uint16_t D2, D3;
  uint8_t D4[8];
  bool operator==(const TGUID&) const = default;
};

// Status codes: 0 success, 1 "no", negative failures.
using TxStatus = int32_t;
inline constexpr TxStatus kTxOk = 0;
inline constexpr TxStatus kTxFalse = 1;
inline constexpr TxStatus kTxNoInterface = int32_t(0x80004002u);
inline constexpr TxStatus kTxPointer = int32_t(0x80004003u);
inline constexpr TxStatus kTxUnexpected = int32_t(0x8000FFFFu);

// The root interface: query, add a reference, release a reference.
class IInterface {
 public:
  static constexpr TGUID IID = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  // Sets obj to this object's iid interface with a reference added; kTxNoInterface when it has none.
  virtual TxStatus QueryInterface(const TGUID& iid, void** obj) = 0;
  // The new reference count.
  virtual int32_t AddRef() = 0;
  // The new reference count; the object destroys itself at 0.
  virtual int32_t Release() = 0;

 protected:
  ~IInterface() = default;
};

// Whether an object records error information for the operations of an interface.
class ISupportErrorInfo : public virtual IInterface {
 public:
  static constexpr TGUID IID = {0xDF0B3D60, 0x548F, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
  // kTxOk for an interface the object implements, kTxFalse otherwise.
  virtual TxStatus InterfaceSupportsErrorInfo(const TGUID& iid) = 0;

 protected:
  ~ISupportErrorInfo() = default;
};

// An owning interface pointer: adds a reference when copied, releases one when dropped.
template <class T>
class TxPtr {
 public:
  TxPtr() = default;
  TxPtr(std::nullptr_t) {}
  // Shares p, adding a reference.
  explicit TxPtr(T* p) : m_p(p)
  {
    if (m_p) m_p->AddRef();
  }
  // Takes over a reference that was counted for the caller already.
  static TxPtr Adopt(T* p)
  {
    TxPtr r;
    r.m_p = p;
    return r;
  }
  TxPtr(const TxPtr& o) : TxPtr(o.m_p) {}
  TxPtr(TxPtr&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
  TxPtr& operator=(TxPtr o) noexcept
  {
    std::swap(m_p, o.m_p);
    return *this;
  }
  ~TxPtr()
  {
    if (m_p) m_p->Release();
  }
  T* get() const { return m_p; }
  T* operator->() const { return m_p; }
  operator T*() const { return m_p; }
  // This object's U interface, or null when it has none.
  template <class U>
  TxPtr<U> Query() const
  {
    void* p = nullptr;
    if (!m_p || m_p->QueryInterface(U::IID, &p) != kTxOk) return {};
    return TxPtr<U>::Adopt(static_cast<U*>(p));
  }

 private:
  T* m_p = nullptr;
};

// The error information recorded for a thread by a failed interface operation.
struct TxErrorInfo {
  TGUID Guid{};
  std::string Source;
  std::string Description;
  std::string HelpFile;
  int32_t HelpContext = 0;
};
// Records info as the calling thread's error information.
void TxSetErrorInfo(const TxErrorInfo& info);
// Takes the calling thread's error information; false when there is none.
bool TxGetErrorInfo(TxErrorInfo& info);

// Raised on the caller's side for a failed operation; the message is the recorded description.
class ESafeCallError : public std::runtime_error {
 public:
  ESafeCallError(const std::string& message, TxStatus code) : std::runtime_error(message), Code(code) {}
  TxStatus Code;
};

// An error that carries a system status; a negative one is what the failed operation returns.
class ESysError : public std::runtime_error {
 public:
  ESysError(const std::string& message, TxStatus code) : std::runtime_error(message), Code(code) {}
  TxStatus Code;
};

// Raises ESafeCallError when status is negative.
void TxCheck(TxStatus status);
// Caller's side of an operation with a result: runs op(&result) and checks its status.
template <class R, class Op>
R TxCall(Op&& op)
{
  R result{};
  TxCheck(op(&result));
  return result;
}
// The same for an operation that yields an interface.
template <class I, class Op>
TxPtr<I> TxCallIntf(Op&& op)
{
  I* p = nullptr;
  TxCheck(op(&p));
  return TxPtr<I>::Adopt(p);
}

class TxInterfacedObject;
template <class T, class... A>
T* TxCreate(A&&... args);

// The base of every interface object. The count is 1 while the constructor runs and 0 once the
// object is built; the first reference puts it on the live-object list, the last destroys it.
class TxInterfacedObject : public virtual IInterface, public virtual ISupportErrorInfo {
 public:
  TxStatus QueryInterface(const TGUID& iid, void** obj) override;
  int32_t AddRef() override;
  int32_t Release() override;
  TxStatus InterfaceSupportsErrorInfo(const TGUID& iid) override;
  int32_t RefCount() const { return m_refCount.load(); }
  // Destroys an object that no reference holds; throws std::logic_error
  // "TxInterfacedObject Invalid Pointer" (and keeps the object) while its count is not 0.
  void Free();

 protected:
  TxInterfacedObject() = default;
  virtual ~TxInterfacedObject();
  // The pointer to this object's iid interface, or null.
  virtual void* GetInterface(const TGUID& iid);
  // The guard around an interface operation: kTxOk, or the failure status of what op raised.
  template <class Op>
  TxStatus SafeCall(Op&& op) noexcept
  {
    try {
      op();
      return kTxOk;
    } catch (...) {
      return SafeCallException(std::current_exception());
    }
  }
  // Records the exception's message for the calling thread and returns its status.
  static TxStatus SafeCallException(std::exception_ptr e) noexcept;

 private:
  template <class T, class... A>
  friend T* TxCreate(A&&... args);
  friend struct TxLiveObjectList;

  std::atomic<int32_t> m_refCount{1};
  TxInterfacedObject* m_prevLive = nullptr;
  TxInterfacedObject* m_nextLive = nullptr;
  bool m_isLive = false;
};

// Builds an object of class T; its count is 0 until the caller takes a reference.
template <class T, class... A>
T* TxCreate(A&&... args)
{
  T* obj = new T(std::forward<A>(args)...);
  obj->m_refCount.fetch_sub(1);
  return obj;
}

// The number of objects on the live-object list.
int TxLiveObjectCount();
// "" when no object lives, else CR LF and the class names of the first 9 live objects, each
// followed by CR LF.
std::string TxLiveObjectReport();
// Shows the report through the warning hook when objects live; the library's end runs it.
void TxCheckLiveObjects();
// Where the end-of-library warning goes (caption "Warning!", the report as text). An empty
// hook restores the default, which prints to standard error.
using TxWarningHook = std::function<void(const std::string& caption, const std::string& text)>;
void TxSetLiveObjectWarning(TxWarningHook hook);
