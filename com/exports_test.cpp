// Velomark.dll through its exports, as a host reaches it: the class object, the component's
// identity, aggregation, and when the library may unload.
#include <windows.h>
#include <unknwn.h>

#include <gtest/gtest.h>

#include "host/host.h"
#include "testing/dll_testing.h"
#include "testing/fake_host.h"

namespace velomark::testing {
namespace {

using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using CanUnloadNowFn = HRESULT(STDAPICALLTYPE*)();

// A non-null value to put in an out pointer before a call that must fail, so that a call which
// leaves it untouched doesn't pass for one that cleared it.
void* const kGarbage = reinterpret_cast<void*>(0x1234);

// The library is loaded once for the suite, and its class object lives on from test to test. Since
// each test must begin and end with the library free to unload, a reference or lock that a test
// leaks is reported by that test.
class ExportsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    library_ = LoadLibraryA(DllPath().c_str());
    ASSERT_NE(library_, nullptr) << DllPath() << " error " << GetLastError();
    // The step through void* avoids the compiler warning for a cast between unlike function
    // pointer types.
    getClassObject_ =
        reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void*>(GetProcAddress(library_, "DllGetClassObject")));
    canUnloadNow_ =
        reinterpret_cast<CanUnloadNowFn>(reinterpret_cast<void*>(GetProcAddress(library_, "DllCanUnloadNow")));
    ASSERT_NE(getClassObject_, nullptr);
    ASSERT_NE(canUnloadNow_, nullptr);
  }
  static void TearDownTestSuite() {
    if (library_) FreeLibrary(library_);
    library_ = nullptr;
  }

  void SetUp() override { ASSERT_EQ(canUnloadNow_(), S_OK); }
  // Every test gives back all it took.
  void TearDown() override { EXPECT_EQ(canUnloadNow_(), S_OK); }

  // Hands the caller a reference to release, or null after a failed expectation; ASSERT can't be
  // used in a function that returns a value, so callers check the result.
  static IClassFactory* Factory() {
    IClassFactory* factory = nullptr;
    EXPECT_EQ(getClassObject_(kClsidVelomark, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    return factory;
  }

  static ICustomBuildStep* Component(IClassFactory* factory) {
    ICustomBuildStep* step = nullptr;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_ICustomBuildStep, reinterpret_cast<void**>(&step)), S_OK);
    return step;
  }

  static HMODULE library_;
  static GetClassObjectFn getClassObject_;
  static CanUnloadNowFn canUnloadNow_;
};

HMODULE ExportsTest::library_ = nullptr;
GetClassObjectFn ExportsTest::getClassObject_ = nullptr;
CanUnloadNowFn ExportsTest::canUnloadNow_ = nullptr;

TEST_F(ExportsTest, TheClassObjectIsMadeOnceAndAnswersOnlyItsInterfaces) {
  EXPECT_EQ(getClassObject_(kClsidVelomark, IID_IClassFactory, nullptr), E_POINTER);

  void* other = kGarbage;
  EXPECT_EQ(getClassObject_(IID_ICustomBuildStep, IID_IClassFactory, &other), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(other, nullptr);
  void* unanswered = kGarbage;
  EXPECT_EQ(getClassObject_(kClsidVelomark, IID_IDispatch, &unanswered), E_NOINTERFACE);
  EXPECT_EQ(unanswered, nullptr);

  IClassFactory* first = Factory();
  ASSERT_NE(first, nullptr);
  // The library's own reference counts 1, so this first client reference makes 2 and locks the
  // module. The second makes 3; releasing it goes back to 2, still locked, and releasing the first
  // reaches 1 and unlocks.
  EXPECT_EQ(canUnloadNow_(), S_FALSE);
  IUnknown* second = nullptr;
  ASSERT_EQ(getClassObject_(kClsidVelomark, IID_IUnknown, reinterpret_cast<void**>(&second)), S_OK);
  EXPECT_EQ(static_cast<IUnknown*>(first), second);

  void* viaQuery = kGarbage;
  EXPECT_EQ(first->QueryInterface(IID_ICustomBuildStep, &viaQuery), E_NOINTERFACE);
  EXPECT_EQ(viaQuery, nullptr);
  EXPECT_EQ(first->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

  second->Release();
  EXPECT_EQ(canUnloadNow_(), S_FALSE);
  first->Release();
}

// Server locks are counted apart from references: after two locks and the release of the last
// client reference, the first unlock must not free the library and the second must. Calls through
// again stay valid after its release because the library's own reference keeps the object.
TEST_F(ExportsTest, LockServerHoldsTheLibraryUntilMatched) {
  IClassFactory* factory = Factory();
  ASSERT_NE(factory, nullptr);
  factory->Release();
  ASSERT_EQ(canUnloadNow_(), S_OK);

  // The library keeps the class object; a client may lock the server without holding it.
  IClassFactory* again = Factory();
  ASSERT_EQ(again, factory);
  EXPECT_EQ(again->LockServer(TRUE), S_OK);
  EXPECT_EQ(again->LockServer(TRUE), S_OK);
  again->Release();
  EXPECT_EQ(canUnloadNow_(), S_FALSE);
  EXPECT_EQ(again->LockServer(FALSE), S_OK);
  EXPECT_EQ(canUnloadNow_(), S_FALSE);
  EXPECT_EQ(again->LockServer(FALSE), S_OK);
}

TEST_F(ExportsTest, CreationRefusesAggregationAndUnansweredInterfaces) {
  IClassFactory* factory = Factory();
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_ICustomBuildStep, nullptr), E_POINTER);

  FakeForum outer;  // any object will do as the would-be outer object
  // Two paths give this one result: the class object refuses ICustomBuildStep itself, while for
  // IUnknown it passes the outer object on and the creator refuses.
  for (const IID* iid : {&IID_IUnknown, &IID_ICustomBuildStep}) {
    void* object = kGarbage;
    EXPECT_EQ(factory->CreateInstance(&outer, *iid, &object), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(object, nullptr);
  }
  EXPECT_EQ(outer.addrefs, 0);

  void* object = kGarbage;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  factory->Release();
  // Nothing was left alive by the refused creations.
  EXPECT_EQ(canUnloadNow_(), S_OK);
}

TEST_F(ExportsTest, TheComponentHasOneIdentityAndHoldsTheLibraryWhileItLives) {
  IClassFactory* factory = Factory();
  ASSERT_NE(factory, nullptr);
  ICustomBuildStep* step = Component(factory);
  ASSERT_NE(step, nullptr);
  factory->Release();
  EXPECT_EQ(canUnloadNow_(), S_FALSE);

  IUnknown* unknown = nullptr;
  ASSERT_EQ(step->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  EXPECT_EQ(unknown, static_cast<IUnknown*>(step));
  // QueryInterface added one reference to the first, so giving it back leaves 1.
  EXPECT_EQ(unknown->Release(), 1u);
  void* other = kGarbage;
  EXPECT_EQ(step->QueryInterface(IID_IClassFactory, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(step->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(step->AddRef(), 2u);
  EXPECT_EQ(step->Release(), 1u);

  EXPECT_EQ(canUnloadNow_(), S_FALSE);
  EXPECT_EQ(step->Release(), 0u);
}

// The component holds one reference to the output window of its latest step: a step with another
// window releases the first, and destroying the component releases the second. The project is only
// borrowed for the length of a step.
TEST_F(ExportsTest, TheComponentKeepsTheOutputWindowUntilItIsDestroyed) {
  IClassFactory* factory = Factory();
  ASSERT_NE(factory, nullptr);
  ICustomBuildStep* step = Component(factory);
  factory->Release();
  ASSERT_NE(step, nullptr);

  FakeProject project;
  project.directory = L"C:\\nowhere\\";
  FakeForum first, second;
  // A refused call must leave nothing in the window: the only text afterwards is the one line from
  // the next call, on the page that call asked for.
  EXPECT_EQ(step->DoStep(nullptr, &first, 2), E_INVALIDARG);
  EXPECT_TRUE(first.texts.empty());
  EXPECT_EQ(step->DoStep(&project, &first, 2), S_OK);
  ASSERT_EQ(first.texts.size(), 1u);
  EXPECT_EQ(first.texts[0].page, 2);
  EXPECT_EQ(first.texts[0].text, "Trace is enabled; scanning project files for __TRACE and __LOG statements.\n");
  EXPECT_EQ(first.m_cRef, 1);

  EXPECT_EQ(step->DoStep(&project, &second, 5), S_OK);
  EXPECT_EQ(first.m_cRef, 0);
  EXPECT_EQ(second.m_cRef, 1);
  EXPECT_TRUE(project.AllReleased());

  EXPECT_EQ(step->Release(), 0u);
  EXPECT_EQ(second.m_cRef, 0);
}

// No step has run, so no output window is held, and destruction must cope with that.
TEST_F(ExportsTest, AComponentThatNeverRanReleasesNothing) {
  IClassFactory* factory = Factory();
  ASSERT_NE(factory, nullptr);
  IUnknown* unknown = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  factory->Release();
  EXPECT_EQ(unknown->Release(), 0u);
}

}  // namespace
}  // namespace velomark::testing
