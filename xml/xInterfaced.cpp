// Reference counting, the live-object list and the error convention of the XML library's
// interface objects.
#include "xInterfaced.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <typeinfo>

// The process-wide list of objects that hold references, in the order they got their first one.
// It is never destroyed, so that a release during the program's end stays safe; the list is
// locked because stores on different threads share it.
struct TxLiveObjectList {
  std::mutex lock;
  TxInterfacedObject* head = nullptr;
  TxInterfacedObject* tail = nullptr;
  int count = 0;
  TxWarningHook hook;

  void Add(TxInterfacedObject* o)
  {
    std::lock_guard g(lock);
    // Add ignores an object already on the list, so a repeated first reference still leaves one
    // entry and one count.
    if (o->m_isLive) return;
    o->m_prevLive = tail;
    o->m_nextLive = nullptr;
    (tail ? tail->m_nextLive : head) = o;
    tail = o;
    o->m_isLive = true;
    ++count;
  }
  void Remove(TxInterfacedObject* o)
  {
    std::lock_guard g(lock);
    if (!o->m_isLive) return;
    (o->m_prevLive ? o->m_prevLive->m_nextLive : head) = o->m_nextLive;
    (o->m_nextLive ? o->m_nextLive->m_prevLive : tail) = o->m_prevLive;
    o->m_isLive = false;
    --count;
  }
  static std::string ClassName(const TxInterfacedObject* o)
  {
    const char* mangled = typeid(*o).name();
    int status = 0;
    // __cxa_demangle returns a malloc'd buffer, hence std::free as deleter; when demangling fails,
    // the raw type name is returned instead.
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return status == 0 && name ? name.get() : mangled;
  }
  std::string Report()
  {
    std::lock_guard g(lock);
    if (!head) return {};
    std::string text = "\r\n";
    int shown = 0;
    // At most 9 names are listed: with 12 live objects the text is CR LF plus 9 lines, and the
    // other 3 only show in TxLiveObjectCount.
    for (TxInterfacedObject* o = head; o && shown < 9; o = o->m_nextLive, ++shown) text += ClassName(o) + "\r\n";
    return text;
  }
};

namespace {

TxLiveObjectList& LiveObjects()
{
  static TxLiveObjectList* list = new TxLiveObjectList;
  return *list;
}

// One slot per thread, so an error recorded on one thread is never read by another.
thread_local std::optional<TxErrorInfo> t_errorInfo;

// Warns about objects still alive when the library ends.
struct LibraryEnd {
  // Runs during static destruction; the list it reads is heap-allocated and never freed, so it is
  // still valid here.
  ~LibraryEnd() { TxCheckLiveObjects(); }
} g_libraryEnd;

}  // namespace

// ---- Error information

void TxSetErrorInfo(const TxErrorInfo& info)
{
  t_errorInfo = info;
}

bool TxGetErrorInfo(TxErrorInfo& info)
{
  if (!t_errorInfo) return false;
  // Taking the info also clears it, so a second call returns false until a new failure records
  // one.
  info = std::move(*t_errorInfo);
  t_errorInfo.reset();
  return true;
}

void TxCheck(TxStatus status)
{
  // Only negative statuses fail; kTxFalse (1) passes.
  if (status >= 0) return;
  TxErrorInfo info;
  if (TxGetErrorInfo(info) && !info.Description.empty()) throw ESafeCallError(info.Description, status);
  char text[64];
  // Without a recorded description the message holds the status in hex, e.g. kTxPointer gives
  // "Operation failed (0x80004003)".
  std::snprintf(text, sizeof text, "Operation failed (0x%08X)", unsigned(status));
  throw ESafeCallError(text, status);
}

TxStatus TxInterfacedObject::SafeCallException(std::exception_ptr e) noexcept
{
  TxErrorInfo info;
  info.Guid = IInterface::IID;
  TxStatus status = kTxUnexpected;
  try {
    std::rethrow_exception(e);
  } catch (const ESysError& x) {
    info.Description = x.what();
    // A non-negative ESysError code is not a failure status, so kTxUnexpected is kept.
    if (x.Code < 0) status = x.Code;
  } catch (const std::exception& x) {
    info.Description = x.what();
  } catch (...) {
    info.Description = "Unknown error";
  }
  TxSetErrorInfo(info);
  return status;
}

// ---- Reference counting

TxInterfacedObject::~TxInterfacedObject()
{
  LiveObjects().Remove(this);
}

TxStatus TxInterfacedObject::QueryInterface(const TGUID& iid, void** obj)
{
  if (!obj) return kTxPointer;
  *obj = GetInterface(iid);
  if (!*obj) return kTxNoInterface;
  AddRef();
  return kTxOk;
}

int32_t TxInterfacedObject::AddRef()
{
  // Only the move from 0 to 1 adds the object to the list.
  if (m_refCount.load() == 0) LiveObjects().Add(this);
  return m_refCount.fetch_add(1) + 1;
}

int32_t TxInterfacedObject::Release()
{
  const int32_t count = m_refCount.fetch_sub(1) - 1;
  if (count == 0) {
    LiveObjects().Remove(this);
    // The object is gone after this, so only the local count is returned.
    delete this;
  }
  return count;
}

TxStatus TxInterfacedObject::InterfaceSupportsErrorInfo(const TGUID& iid)
{
  return GetInterface(iid) ? kTxOk : kTxFalse;
}

void TxInterfacedObject::Free()
{
  // Meant for an object from TxCreate that never got a reference; one still referenced would leave
  // dangling pointers.
  if (m_refCount.load() != 0) throw std::logic_error("TxInterfacedObject Invalid Pointer");
  delete this;
}

void* TxInterfacedObject::GetInterface(const TGUID& iid)
{
  if (iid == IInterface::IID) return static_cast<IInterface*>(this);
  if (iid == ISupportErrorInfo::IID) return static_cast<ISupportErrorInfo*>(this);
  return nullptr;
}

// ---- The live-object list

int TxLiveObjectCount()
{
  TxLiveObjectList& l = LiveObjects();
  std::lock_guard g(l.lock);
  return l.count;
}

std::string TxLiveObjectReport()
{
  return LiveObjects().Report();
}

void TxCheckLiveObjects()
{
  const std::string text = TxLiveObjectReport();
  if (text.empty()) return;
  TxWarningHook hook;
  {
    TxLiveObjectList& l = LiveObjects();
    std::lock_guard g(l.lock);
    // The hook is copied under the lock and called outside it, so a hook may call
    // TxSetLiveObjectWarning without deadlocking on the non-recursive mutex.
    hook = l.hook;
  }
  if (hook)
    hook("Warning!", text);
  else
    std::fprintf(stderr, "Warning!%s", text.c_str());
}

void TxSetLiveObjectWarning(TxWarningHook hook)
{
  TxLiveObjectList& l = LiveObjects();
  std::lock_guard g(l.lock);
  l.hook = std::move(hook);
}
