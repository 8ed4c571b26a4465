// TxInterfacedObject: reference counts, the live-object list and its warning, interface
// queries, and the error convention on both sides of an interface.
#include "xInterfaced.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// A test interface whose raw_Run reports failure through a status, and whose Run wrapper turns
// that status back into an exception on the caller's side.
class ITest : public virtual IInterface {
 public:
  static constexpr TGUID IID = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
  virtual TxStatus raw_Run(int mode, int* Result) = 0;
  int Run(int mode)
  {
    // The tests below show that a failing raw_Run makes Run throw ESafeCallError carrying the
    // recorded message and code. On success Run returns the value written through r.
    return TxCall<int>([&](int* r) { return raw_Run(mode, r); });
  }

 protected:
  // A protected destructor stops callers from deleting through an ITest pointer, so the object's
  // lifetime is left to its reference count.
  ~ITest() = default;
};

class TTestObject : public TxInterfacedObject, public ITest {
 public:
  explicit TTestObject(bool* destroyed = nullptr) : m_destroyed(destroyed) {}
  ~TTestObject() override
  {
    if (m_destroyed) *m_destroyed = true;
  }
  TxStatus raw_Run(int mode, int* Result) override
  {
    // SafeCall turns each mode into a status. Per the tests: 1 gives kTxUnexpected with the text
    // "boom"; 2 returns its negative code; 3, whose code is positive, gives kTxUnexpected; 4 is
    // not an exception object and gives kTxUnexpected with "Unknown error". Any other mode writes
    // 7.
    return SafeCall([&] {
      switch (mode) {
        case 1:
          throw std::runtime_error("boom");
        case 2:
          throw ESysError("access denied", int32_t(0x80070005u));
        case 3:
          throw ESysError("positive", 5);
        case 4:
          throw 42;
      }
      *Result = 7;
    });
  }

 protected:
  void* GetInterface(const TGUID& iid) override
  {
    // Only ITest is answered here. IInterface and ISupportErrorInfo are found by the base class,
    // as the QueryInterface test shows.
    if (iid == ITest::IID) return static_cast<ITest*>(this);
    return TxInterfacedObject::GetInterface(iid);
  }

 private:
  // An optional flag that the destructor sets, so a test can see when the last reference is
  // released.
  bool* m_destroyed;
};

class TOther : public TxInterfacedObject {};

struct Interfaced : ::testing::Test {
  void TearDown() override
  {
    // Every test must leave no live objects behind. The warning hook is reset so that one test's
    // callback cannot reach the next test.
    EXPECT_EQ(TxLiveObjectCount(), 0);
    TxSetLiveObjectWarning({});
  }
};

}  // namespace

TEST_F(Interfaced, CountsAndLifetime)
{
  bool destroyed = false;
  TTestObject* o = TxCreate<TTestObject>(&destroyed);
  EXPECT_EQ(o->RefCount(), 0);
  EXPECT_EQ(TxLiveObjectCount(), 0);  // on the list only once referenced
  {
    TxPtr<ITest> a(o);
    EXPECT_EQ(o->RefCount(), 1);
    EXPECT_EQ(TxLiveObjectCount(), 1);
    TxPtr<ITest> b = a;
    EXPECT_EQ(o->RefCount(), 2);
    TxPtr<ITest> c = std::move(b);
    // A move hands over the reference that b held, so the count stays at 2.
    EXPECT_EQ(o->RefCount(), 2);
    EXPECT_EQ(a->AddRef(), 3);
    EXPECT_EQ(a->Release(), 2);
  }
  // Leaving the scope releases a and c, the count falls to 0, and the object is destroyed.
  EXPECT_TRUE(destroyed);
}

TEST_F(Interfaced, FreeRefusesAReferencedObject)
{
  bool destroyed = false;
  TTestObject* o = TxCreate<TTestObject>(&destroyed);
  {
    TxPtr<ITest> p(o);
    try {
      // Free refuses while a reference exists. The object survives until p lets go of it.
      o->Free();
      FAIL();
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), "TxInterfacedObject Invalid Pointer");
    }
    EXPECT_FALSE(destroyed);
  }
  EXPECT_TRUE(destroyed);
  destroyed = false;
  TxCreate<TTestObject>(&destroyed)->Free();  // never referenced
  EXPECT_TRUE(destroyed);
}

TEST_F(Interfaced, QueryInterface)
{
  TxPtr<ITest> t(TxCreate<TTestObject>());
  // p starts non-null so the test can show that a failed query clears it.
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(t->QueryInterface(TGUID{1, 2, 3, {4}}, &p), kTxNoInterface);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(t->QueryInterface(ITest::IID, nullptr), kTxPointer);
  TxPtr<IInterface> root = t.Query<IInterface>();
  ASSERT_TRUE(root);
  TxPtr<ISupportErrorInfo> sei = root.Query<ISupportErrorInfo>();
  ASSERT_TRUE(sei);
  EXPECT_EQ(sei->InterfaceSupportsErrorInfo(ITest::IID), kTxOk);
  EXPECT_EQ(sei->InterfaceSupportsErrorInfo(TGUID{9, 9, 9, {9}}), kTxFalse);
  TxPtr<ITest> again = sei.Query<ITest>();
  EXPECT_EQ(again.get(), t.get());
  // The four references are t, root, sei and again.
  EXPECT_EQ(static_cast<TTestObject*>(t.get())->RefCount(), 4);
}

TEST_F(Interfaced, ErrorConvention)
{
  TxPtr<ITest> t(TxCreate<TTestObject>());
  EXPECT_EQ(t->Run(0), 7);

  int r = 0;
  EXPECT_EQ(t->raw_Run(1, &r), kTxUnexpected);
  TxErrorInfo info;
  ASSERT_TRUE(TxGetErrorInfo(info));
  EXPECT_EQ(info.Description, "boom");
  EXPECT_EQ(info.Guid, IInterface::IID);
  EXPECT_EQ(info.Source, "");
  EXPECT_EQ(info.HelpFile, "");
  // Reading the error information consumes it, so a second read finds nothing.
  EXPECT_FALSE(TxGetErrorInfo(info));  // taken

  EXPECT_EQ(t->raw_Run(2, &r), int32_t(0x80070005u));
  // ESysError with a positive code is not a failure status, so SafeCall reports kTxUnexpected
  // instead.
  EXPECT_EQ(t->raw_Run(3, &r), kTxUnexpected);
  EXPECT_EQ(t->raw_Run(4, &r), kTxUnexpected);

  struct Case {
    int mode;
    const char* message;
    TxStatus code;
  } cases[] = {
      {1, "boom", kTxUnexpected}, {2, "access denied", int32_t(0x80070005u)}, {4, "Unknown error", kTxUnexpected}};
  // Run rethrows the status and the recorded information as ESafeCallError. Mode 2 keeps its own
  // code there, and the other modes get kTxUnexpected.
  for (const Case& c : cases) {
    try {
      t->Run(c.mode);
      FAIL() << c.mode;
    } catch (const ESafeCallError& e) {
      EXPECT_STREQ(e.what(), c.message);
      EXPECT_EQ(e.Code, c.code);
    }
  }
}

TEST_F(Interfaced, ErrorInformationBelongsToItsThread)
{
  TxPtr<ITest> t(TxCreate<TTestObject>());
  int r;
  // Failure statuses are negative.
  EXPECT_LT(t->raw_Run(1, &r), 0);
  bool seenElsewhere = true;
  std::thread([&] {
    TxErrorInfo other;
    // Error information is kept per thread, so another thread sees none of it.
    seenElsewhere = TxGetErrorInfo(other);
  }).join();
  EXPECT_FALSE(seenElsewhere);
  TxErrorInfo info;
  EXPECT_TRUE(TxGetErrorInfo(info));
  // A failure status without recorded information still raises.
  EXPECT_THROW(TxCheck(kTxUnexpected), ESafeCallError);
  EXPECT_NO_THROW(TxCheck(kTxFalse));
}

TEST_F(Interfaced, LiveObjectWarning)
{
  std::vector<TxPtr<IInterface>> objects;
  for (int i = 0; i < 10; ++i) {
    // The object made at index 1 is a TOther. The others are TTestObjects reached through ITest.
    if (i == 1)
      objects.emplace_back(TxCreate<TOther>());
    else
      objects.emplace_back(static_cast<ITest*>(TxCreate<TTestObject>()));
  }
  // The report starts with a line break, then gives one type name per line, each ending in "\r\n",
  // in creation order.
  std::string expected = "\r\n";
  for (int i = 0; i < 9; ++i)
    expected += std::string(i == 1 ? "(anonymous namespace)::TOther" : "(anonymous namespace)::TTestObject") + "\r\n";
  EXPECT_EQ(TxLiveObjectReport(), expected);

  std::string caption, text;
  TxSetLiveObjectWarning([&](const std::string& c, const std::string& t) {
    caption = c;
    text = t;
  });
  // With a callback installed, the caption and the report are handed to it.
  TxCheckLiveObjects();
  EXPECT_EQ(caption, "Warning!");
  EXPECT_EQ(text, expected);

  TxSetLiveObjectWarning({});
  // Without a callback, the caption and then the report are written to stderr.
  testing::internal::CaptureStderr();
  TxCheckLiveObjects();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning!" + expected);

  objects.erase(objects.begin());  // the list keeps its order when one leaves
  // The first 31 characters are "\r\n" (2) followed by "(anonymous namespace)::TOther" (29). After
  // the first object leaves, TOther now comes first.
  EXPECT_EQ(TxLiveObjectReport().substr(0, 31), "\r\n(anonymous namespace)::TOther");
  objects.clear();
  EXPECT_EQ(TxLiveObjectReport(), "");
  caption.clear();
  // With no live objects there is nothing to report, and the callback is not called.
  TxCheckLiveObjects();
  EXPECT_EQ(caption, "");
}

TEST_F(Interfaced, CountsAreInterlocked)
{
  TxPtr<ITest> t(TxCreate<TTestObject>());
  auto churn = [&] {
    // Two threads each run 100000 AddRef/Release pairs. The count ending at exactly 1 shows that
    // no update was lost.
    for (int i = 0; i < 100000; ++i) {
      t->AddRef();
      t->Release();
    }
  };
  std::thread a(churn), b(churn);
  a.join();
  b.join();
  EXPECT_EQ(static_cast<TTestObject*>(t.get())->RefCount(), 1);

  // Objects made and dropped on two threads at once share the live-object list.
  auto makeMany = [] {
    // Each pass creates an object and drops it, so both threads add to and remove from the shared
    // list at once. TearDown then expects it to be empty.
    for (int i = 0; i < 20000; ++i) TxPtr<ITest> p(TxCreate<TTestObject>());
  };
  std::thread c(makeMany), d(makeMany);
  c.join();
  d.join();
}
