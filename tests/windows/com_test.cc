// zelmail.dll as a COM client meets it: loaded with LoadLibrary, its class
// factory and component driven through the real COM and OLE automation calls
// of the system, in a single-threaded apartment.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "component/callback_adapter.h"
#include "component/member_offer.h"
#include "component/zelmail_com.h"
#include "engine/mail_processor.h"
#include "tests/windows/win_test_util.h"

namespace zel::test {
namespace {

using GetClassObjectFunction = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using CanUnloadNowFunction = HRESULT(STDAPICALLTYPE*)();

// {0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}: a class the module does not have.
const CLSID kOtherClsid = {0x0f1e2d3c, 0x4b5a, 0x6978, {0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0xf0}};

class ComTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    module = ::LoadLibraryA(ModulePath().c_str());
    ASSERT_NE(module, nullptr) << ModulePath();
    getClassObject = reinterpret_cast<GetClassObjectFunction>(
        reinterpret_cast<void*>(::GetProcAddress(module, "DllGetClassObject")));
    canUnloadNow = reinterpret_cast<CanUnloadNowFunction>(
        reinterpret_cast<void*>(::GetProcAddress(module, "DllCanUnloadNow")));
    ASSERT_NE(getClassObject, nullptr);
    ASSERT_NE(canUnloadNow, nullptr);
  }

  void TearDown() override {
    // Every test gives back what it took.
    EXPECT_EQ(canUnloadNow(), S_OK);
  }

  static IClassFactory* Factory() {
    IClassFactory* factory = nullptr;
    EXPECT_EQ(getClassObject(CLSID_ZelMailTest, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
              S_OK);
    return factory;
  }

  static IZelMailTest* NewComponent() {
    IClassFactory* factory = Factory();
    IZelMailTest* component = nullptr;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IZelMailTest,
                                      reinterpret_cast<void**>(&component)),
              S_OK);
    factory->Release();
    return component;
  }

  static HMODULE module;
  static GetClassObjectFunction getClassObject;
  static CanUnloadNowFunction canUnloadNow;
};

HMODULE ComTest::module = nullptr;
GetClassObjectFunction ComTest::getClassObject = nullptr;
CanUnloadNowFunction ComTest::canUnloadNow = nullptr;

// A host callback that records every call and answers as configured. Its
// reference counts are watched: the component must never touch them.
class RecordingCallback final : public IZelMailTestCallback {
 public:
  virtual ~RecordingCallback() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IZelMailTestCallback)) {
      *out = this;
      ++addRefs;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++addRefs); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(++releases); }

  HRESULT STDMETHODCALLTYPE OnMessageStart(VARIANT_BOOL flag) override {
    calls.push_back("OnMessageStart(" + std::to_string(flag) + ")");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnExtractedFile(LPCWSTR path, LPCWSTR name, VARIANT_BOOL html,
                                            LPCWSTR headers) override {
    std::string item = Narrow(name);
    calls.push_back("OnExtractedFile(" + item + "," + std::to_string(html) + "," +
                    (headers != nullptr ? "headers" : "null") + ")");
    if (headers != nullptr) itemHeaders.push_back(Narrow(headers));
    itemPaths.push_back(Narrow(path));
    itemBytes.push_back(ReadFileBytes(itemPaths.back()));
    for (const std::string& drop : drops) {
      if (drop == item) return S_OK;
    }
    return E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE AllowExtraction() override {
    calls.push_back("AllowExtraction");
    return allowExtraction;
  }
  HRESULT STDMETHODCALLTYPE AllowCertification() override {
    calls.push_back("AllowCertification");
    return allowCertification;
  }
  HRESULT STDMETHODCALLTYPE GetCertificationText(BSTR* text) override {
    calls.push_back("GetCertificationText");
    return Fill(text, certText, certTextAnswer);
  }
  HRESULT STDMETHODCALLTYPE GetAuxiliaryText(BSTR* text) override {
    calls.push_back("GetAuxiliaryText");
    return Fill(text, auxText, auxAnswer);
  }
  HRESULT STDMETHODCALLTYPE GetCertificationCharset(BSTR* charset) override {
    calls.push_back("GetCertificationCharset");
    return Fill(charset, L"", S_OK);
  }
  HRESULT STDMETHODCALLTYPE GetCheckedMark(BSTR* mark) override {
    calls.push_back("GetCheckedMark");
    if (preparedMark != nullptr) {  // handed over, freed by the component
      *mark = preparedMark;
      preparedMark = nullptr;
      return S_OK;
    }
    return Fill(mark, checkedMark, markAnswer);
  }
  HRESULT STDMETHODCALLTYPE OnMessageHeaders(LPCWSTR headers) override {
    calls.push_back("OnMessageHeaders");
    messageHeaders = Narrow(headers);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnMessageCharset(LPCWSTR charset) override {
    calls.push_back("OnMessageCharset(" + Narrow(charset) + ")");
    return S_OK;
  }

  std::vector<std::string> calls;
  std::vector<std::string> drops;
  std::vector<std::string> itemHeaders;
  std::vector<std::string> itemBytes;
  std::vector<std::string> itemPaths;
  std::string messageHeaders;
  HRESULT allowExtraction = S_OK;
  HRESULT allowCertification = S_OK;
  const wchar_t* certText = L"Checked.";
  HRESULT certTextAnswer = S_OK;
  const wchar_t* checkedMark = L"mark1";
  HRESULT markAnswer = S_OK;
  BSTR preparedMark = nullptr;
  const wchar_t* auxText = L"aux";
  HRESULT auxAnswer = S_OK;
  int addRefs = 0;
  int releases = 0;

 private:
  // Out texts arrive null; a null text means "store nothing".
  HRESULT Fill(BSTR* out, const wchar_t* text, HRESULT answer) {
    if (*out != nullptr) outTextsNotNull++;
    if (text != nullptr) *out = ::SysAllocString(text);
    return answer;
  }

 public:
  int outTextsNotNull = 0;
};

TEST_F(ComTest, ClassFactoryIsCachedAndHandedOutAgain) {
  EXPECT_EQ(canUnloadNow(), S_OK);  // the cache alone keeps nothing loaded

  IClassFactory* first = Factory();
  EXPECT_EQ(canUnloadNow(), S_FALSE);
  IUnknown* asUnknown = nullptr;
  ASSERT_EQ(getClassObject(CLSID_ZelMailTest, IID_IUnknown, reinterpret_cast<void**>(&asUnknown)),
            S_OK);
  EXPECT_EQ(static_cast<void*>(asUnknown), static_cast<void*>(first));

  void* missing = reinterpret_cast<void*>(1);
  EXPECT_EQ(getClassObject(CLSID_ZelMailTest, IID_IZelMailTest, &missing), E_NOINTERFACE);
  EXPECT_EQ(missing, nullptr);
  IClassFactory* again = Factory();
  EXPECT_EQ(again, first);

  again->Release();
  asUnknown->Release();
  EXPECT_EQ(canUnloadNow(), S_FALSE);
  first->Release();
  EXPECT_EQ(canUnloadNow(), S_OK);
  // Released by every client but still cached: the same object comes back.
  IClassFactory* later = Factory();
  EXPECT_EQ(later, first);
  later->Release();
}

TEST_F(ComTest, ExportAndFactoryErrors) {
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(getClassObject(kOtherClsid, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(getClassObject(CLSID_ZelMailTest, IID_IClassFactory, nullptr), E_POINTER);

  IClassFactory* factory = Factory();
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IZelMailTest, nullptr), E_POINTER);
  out = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  out = reinterpret_cast<void*>(1);
  // Any outer unknown: the request is refused before it is used.
  EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(factory), IID_IZelMailTest, &out),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
  factory->Release();
}

TEST_F(ComTest, LockCountFollowsObjectsAndLocks) {
  IClassFactory* factory = Factory();
  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  factory->Release();
  EXPECT_EQ(canUnloadNow(), S_FALSE);
  factory = Factory();
  ASSERT_EQ(factory->LockServer(FALSE), S_OK);
  factory->Release();
  EXPECT_EQ(canUnloadNow(), S_OK);

  IZelMailTest* component = NewComponent();
  ASSERT_NE(component, nullptr);
  EXPECT_EQ(canUnloadNow(), S_FALSE);
  IUnknown* unknown = nullptr;
  ASSERT_EQ(component->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  EXPECT_EQ(static_cast<void*>(unknown), static_cast<void*>(component));
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(component->QueryInterface(IID_IClassFactory, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(unknown->Release(), 1u);
  EXPECT_EQ(component->Release(), 0u);
}

// An outer object that aggregates the component and hands out its
// IZelMailTest as its own.
class Outer final : public IUnknown {
 public:
  virtual ~Outer() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown)) {
      *out = this;
      AddRef();
      return S_OK;
    }
    if (IsEqualIID(iid, IID_IZelMailTest)) return inner->QueryInterface(iid, out);
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++count); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--count); }
  IUnknown* inner = nullptr;
  int count = 1;
};

TEST_F(ComTest, AggregatedComponentDelegatesItsUnknown) {
  IClassFactory* factory = Factory();
  Outer outer;
  ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)),
            S_OK);
  factory->Release();
  EXPECT_EQ(outer.count, 1);
  EXPECT_EQ(canUnloadNow(), S_FALSE);

  // The non-delegating unknown keeps its own count.
  EXPECT_EQ(outer.inner->AddRef(), 2u);
  EXPECT_EQ(outer.inner->Release(), 1u);
  IUnknown* self = nullptr;
  ASSERT_EQ(outer.inner->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&self)), S_OK);
  EXPECT_EQ(self, outer.inner);
  EXPECT_EQ(self->Release(), 1u);
  EXPECT_EQ(outer.inner->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

  // The interface inside counts on the outer object.
  IZelMailTest* component = nullptr;
  ASSERT_EQ(outer.QueryInterface(IID_IZelMailTest, reinterpret_cast<void**>(&component)), S_OK);
  EXPECT_EQ(outer.count, 2);
  EXPECT_EQ(component->AddRef(), 3u);
  EXPECT_EQ(outer.count, 3);
  IUnknown* viaInner = nullptr;
  ASSERT_EQ(component->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&viaInner)), S_OK);
  EXPECT_EQ(viaInner, static_cast<IUnknown*>(&outer));
  EXPECT_EQ(outer.count, 4);
  viaInner->Release();
  component->Release();
  component->Release();
  EXPECT_EQ(outer.count, 1);

  // It works as the plain object does.
  EXPECT_EQ(component->ProcessMessage(Bstr(MessagePath("plain.eml")).get(), nullptr, VARIANT_FALSE),
            S_MAIL_UNCERTIFIED);

  EXPECT_EQ(outer.inner->Release(), 0u);
}

class ComponentTest : public ComTest {
 protected:
  void SetUp() override {
    component = NewComponent();
    ASSERT_NE(component, nullptr);
  }
  void TearDown() override {
    if (component != nullptr) {
      EXPECT_EQ(component->Release(), 0u);
    }
    ComTest::TearDown();
  }

  HRESULT Process(const std::string& input, const std::string* output,
                  VARIANT_BOOL flag = VARIANT_FALSE) {
    Bstr in(input);
    if (output == nullptr) return component->ProcessMessage(in.get(), nullptr, flag);
    Bstr out(*output);
    return component->ProcessMessage(in.get(), out.get(), flag);
  }

  IZelMailTest* component = nullptr;
  ScratchFolder scratch;
};

TEST_F(ComponentTest, ProcessMessageCodes) {
  const std::string output = scratch.File("out.eml");
  const std::string mixed = MessagePath("mixed.eml");
  // No callback yet: the engine runs with no sink, the certification step is skipped.
  EXPECT_EQ(Process(mixed, &output), S_MAIL_UNCERTIFIED);

  RecordingCallback host;
  ASSERT_EQ(component->SetCallback(&host), S_OK);
  EXPECT_EQ(Process(mixed, &output), S_MAIL_CLEAN);
  std::string written = ReadFileBytes(output);
  EXPECT_NE(written.find("x-zel-checked=mark1"), std::string::npos);
  EXPECT_NE(written.find("Checked."), std::string::npos);

  host.drops = {"report.bin"};
  EXPECT_EQ(Process(mixed, &output), S_MAIL_MODIFIED);
  EXPECT_EQ(ReadFileBytes(output).find("report.bin"), std::string::npos);

  host.drops.clear();
  host.allowCertification = E_FAIL;
  EXPECT_EQ(Process(mixed, &output), S_MAIL_UNCERTIFIED);
  host.allowCertification = S_OK;

  // Without an output file the result is the same.
  EXPECT_EQ(Process(mixed, nullptr), S_MAIL_CLEAN);

  EXPECT_EQ(component->ProcessMessage(nullptr, nullptr, VARIANT_FALSE), E_POINTER);
  // A message that is not there, or an output that cannot be made, fails the pass.
  EXPECT_EQ(Process(scratch.File("missing.eml"), &output), E_FAIL);
  const std::string badOutput = scratch.File("no-such-folder\\out.eml");
  EXPECT_EQ(Process(mixed, &badOutput), E_FAIL);
  EXPECT_EQ(host.addRefs, 0);
  EXPECT_EQ(host.releases, 0);
}

TEST_F(ComponentTest, OnlyVariantTrueIsATrueFlag) {
  RecordingCallback host;
  ASSERT_EQ(component->SetCallback(&host), S_OK);
  const std::string plain = MessagePath("plain.eml");
  ASSERT_EQ(Process(plain, nullptr, VARIANT_TRUE), S_MAIL_CLEAN);
  ASSERT_EQ(Process(plain, nullptr, 1), S_MAIL_CLEAN);
  ASSERT_EQ(Process(plain, nullptr, VARIANT_FALSE), S_MAIL_CLEAN);
  std::vector<std::string> starts;
  for (const std::string& call : host.calls) {
    if (call.rfind("OnMessageStart", 0) == 0) starts.push_back(call);
  }
  EXPECT_EQ(starts, (std::vector<std::string>{"OnMessageStart(-1)", "OnMessageStart(0)",
                                               "OnMessageStart(0)"}));
}

TEST_F(ComponentTest, SetCallbackReplacesTheCallback) {
  EXPECT_EQ(component->SetCallback(nullptr), E_POINTER);
  RecordingCallback first, second;
  ASSERT_EQ(component->SetCallback(&first), S_OK);
  EXPECT_EQ(component->SetCallback(nullptr), E_POINTER);  // the first stays
  ASSERT_EQ(Process(MessagePath("plain.eml"), nullptr), S_MAIL_CLEAN);
  std::size_t firstCalls = first.calls.size();
  EXPECT_GT(firstCalls, 0u);

  ASSERT_EQ(component->SetCallback(&second), S_OK);
  ASSERT_EQ(Process(MessagePath("plain.eml"), nullptr), S_MAIL_CLEAN);
  EXPECT_EQ(first.calls.size(), firstCalls);
  EXPECT_EQ(second.calls, first.calls);
  EXPECT_EQ(first.addRefs + first.releases + second.addRefs + second.releases, 0);
}

TEST_F(ComponentTest, CallbackAnswersAndTexts) {
  RecordingCallback host;
  ASSERT_EQ(component->SetCallback(&host), S_OK);
  const std::string output = scratch.File("out.eml");

  // S_FALSE is a yes: the attachments are extracted and offered.
  host.allowExtraction = S_FALSE;
  ASSERT_EQ(Process(MessagePath("mixed.eml"), &output), S_MAIL_CLEAN);
  ASSERT_EQ(host.itemHeaders.size(), 2u);
  EXPECT_EQ(host.itemHeaders[0], "X-Part-Note: kept\r\n");
  EXPECT_EQ(host.itemBytes[0], std::string("Hello, attachment!\0\1\2", 21));
  EXPECT_EQ(host.outTextsNotNull, 0);
  EXPECT_EQ(host.messageHeaders.rfind("From: alice@example.com\r\n", 0), 0u);

  // A failure code is a no: nothing is offered.
  host.calls.clear();
  host.allowExtraction = E_FAIL;
  ASSERT_EQ(Process(MessagePath("mixed.eml"), &output), S_MAIL_CLEAN);
  for (const std::string& call : host.calls) EXPECT_EQ(call.find("OnExtractedFile"), std::string::npos);

  // A mark given with a failure code does not count; S_OK with no text is an empty mark.
  host.allowExtraction = S_OK;
  host.markAnswer = E_FAIL;
  ASSERT_EQ(Process(MessagePath("plain.eml"), &output), S_MAIL_CLEAN);
  EXPECT_EQ(ReadFileBytes(output).find("mark1"), std::string::npos);
  host.markAnswer = S_OK;
  host.checkedMark = nullptr;
  ASSERT_EQ(Process(MessagePath("plain.eml"), &output), S_MAIL_CLEAN);
  EXPECT_EQ(ReadFileBytes(output).find("mark1"), std::string::npos);

  // Characters the code page lacks arrive as its default character.
  host.checkedMark = L"m\u00e9\u043f";
  ASSERT_EQ(Process(MessagePath("plain.eml"), &output), S_MAIL_CLEAN);
  EXPECT_NE(ReadFileBytes(output).find("x-zel-checked=\"m\xe9?\""), std::string::npos);

  // A uuencoded block has no part headers; dropping it modifies the message.
  host.calls.clear();
  host.drops = {"bytes.bin"};
  ASSERT_EQ(Process(MessagePath("inline_uu.eml"), &output), S_MAIL_MODIFIED);
  EXPECT_NE(std::find(host.calls.begin(), host.calls.end(), "OnExtractedFile(bytes.bin,0,null)"),
            host.calls.end());
  EXPECT_EQ(ReadFileBytes(output).find("begin 644"), std::string::npos);
}

// Counts the files in a folder.
int FilesIn(const std::string& folder) {
  WIN32_FIND_DATAA found;
  HANDLE search = ::FindFirstFileA((folder + "*").c_str(), &found);
  int count = 0;
  if (search == INVALID_HANDLE_VALUE) return 0;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ++count;
  } while (::FindNextFileA(search, &found));
  ::FindClose(search);
  return count;
}

TEST_F(ComponentTest, TemporaryFilesLiveInTheTempFolderOnlyWhileNeeded) {
  // A process may move its own temporary folder; the engine follows it.
  ScratchFolder temp;
  char saved[MAX_PATH] = "";
  DWORD hadTmp = ::GetEnvironmentVariableA("TMP", saved, MAX_PATH);
  ASSERT_TRUE(::SetEnvironmentVariableA("TMP", temp.path().c_str()));
  RecordingCallback host;
  ASSERT_EQ(component->SetCallback(&host), S_OK);
  HRESULT hr = Process(MessagePath("nested.eml"), nullptr);
  ::SetEnvironmentVariableA("TMP", hadTmp != 0 ? saved : nullptr);
  ASSERT_EQ(hr, S_MAIL_CLEAN);
  ASSERT_FALSE(host.itemPaths.empty());
  for (const std::string& path : host.itemPaths) {
    std::string name = path.substr(path.find_last_of('\\') + 1);
    EXPECT_EQ(path.substr(0, path.size() - name.size()), temp.path());
    EXPECT_EQ(name.substr(0, 3), "zel") << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".tmp") << name;
    EXPECT_EQ(::GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES) << "left behind";
  }
  EXPECT_EQ(FilesIn(temp.path()), 0);
}

// Past a limit (here the nesting of parts) the pass fails as any failure does
// through the interface, and its temporary files are gone.
TEST_F(ComponentTest, PassPastALimitFailsAndLeavesNoFile) {
  std::string message = "Subject: deep\r\nContent-Type: multipart/mixed; boundary=b0\r\n\r\n";
  for (int i = 0; i < 70; ++i) {
    message += "--b" + std::to_string(i) + "\r\nContent-Type: multipart/mixed; boundary=b" +
               std::to_string(i + 1) + "\r\n\r\n";
  }
  WriteFileBytes(scratch.File("deep.eml"), message);
  ScratchFolder temp;
  char saved[MAX_PATH] = "";
  DWORD hadTmp = ::GetEnvironmentVariableA("TMP", saved, MAX_PATH);
  ASSERT_TRUE(::SetEnvironmentVariableA("TMP", temp.path().c_str()));
  RecordingCallback host;
  ASSERT_EQ(component->SetCallback(&host), S_OK);
  HRESULT hr = Process(scratch.File("deep.eml"), nullptr);
  ::SetEnvironmentVariableA("TMP", hadTmp != 0 ? saved : nullptr);
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_EQ(FilesIn(temp.path()), 0);
}

TEST_F(ComponentTest, GetHeader) {
  BSTR value = reinterpret_cast<BSTR>(1);
  EXPECT_EQ(component->GetHeader(nullptr, &value), E_FAIL);  // no message yet
  EXPECT_EQ(value, reinterpret_cast<BSTR>(1));
  EXPECT_EQ(component->GetHeader(nullptr, nullptr), E_POINTER);

  ASSERT_EQ(Process(MessagePath("mixed.eml"), nullptr), S_MAIL_UNCERTIFIED);
  // The stored block is the one the pass wrote: its MIME headers are taken out.
  const std::string block = "From: alice@example.com\r\nSubject: Mixed with attachment\r\n";
  for (int round = 0; round < 2; ++round) {  // the stored block is not used up
    value = nullptr;
    ASSERT_EQ(component->GetHeader(nullptr, &value), S_OK);
    EXPECT_EQ(Narrow(value), block);
    EXPECT_EQ(::SysStringLen(value), block.size());
    ::SysFreeString(value);
  }
  value = nullptr;
  ASSERT_EQ(component->GetHeader(Bstr("subject:").get(), &value), S_OK);
  EXPECT_EQ(Narrow(value).rfind("Subject: Mixed with attachment", 0), 0u);
  ::SysFreeString(value);

  value = reinterpret_cast<BSTR>(1);
  EXPECT_EQ(component->GetHeader(Bstr("X-Missing:").get(), &value), E_FAIL);
  EXPECT_EQ(value, reinterpret_cast<BSTR>(1));
}

// Reserves every free stretch of address space of 1 MB or more, so that any
// larger allocation fails, until destroyed.
class AddressSpaceSqueeze {
 public:
  AddressSpaceSqueeze() {
    for (SIZE_T size = 256u << 20; size >= (1u << 20); size /= 2) {
      while (void* block = ::VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS)) {
        blocks_.push_back(block);
      }
    }
  }
  ~AddressSpaceSqueeze() {
    for (void* block : blocks_) ::VirtualFree(block, 0, MEM_RELEASE);
  }

 private:
  std::vector<void*> blocks_;
};

// Memory running out inside the pass (here converting the host's mark) ends
// the pass with the exception code hosts know; nothing crosses the interface.
TEST_F(ComponentTest, MemoryExhaustedInThePassFailsIt) {
  RecordingCallback host;
  ASSERT_EQ(component->SetCallback(&host), S_OK);
  // A mark of 3 MB as text needs a buffer that cannot be had.
  host.preparedMark = ::SysAllocStringLen(nullptr, 3u << 20);
  ASSERT_NE(host.preparedMark, nullptr);
  std::fill(host.preparedMark, host.preparedMark + (3u << 20), L'm');
  Bstr input(MessagePath("plain.eml"));
  HRESULT squeezed;
  {
    AddressSpaceSqueeze squeeze;
    squeezed = component->ProcessMessage(input.get(), nullptr, VARIANT_FALSE);
  }
  EXPECT_EQ(squeezed, HRESULT_FROM_WIN32(ERROR_PROCESS_ABORTED));
  EXPECT_EQ(static_cast<unsigned long>(HRESULT_FROM_WIN32(ERROR_PROCESS_ABORTED)), 0x8007042Bul);
  // The object is still usable.
  EXPECT_EQ(component->ProcessMessage(input.get(), nullptr, VARIANT_FALSE), S_MAIL_CLEAN);
}

TEST_F(ComponentTest, PathsGoThroughTheAnsiCodePage) {
  ASSERT_EQ(::GetACP(), 1252u) << "the cases below assume Wine's Western code page";
  const std::string message = ReadFileBytes(MessagePath("plain.eml"));
  // "é" is in the code page: the file is found under its name.
  std::wstring folder(scratch.path().begin(), scratch.path().end());
  std::wstring western = folder + L"caf\u00e9.eml";
  HANDLE file = ::CreateFileW(western.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ::WriteFile(file, message.data(), static_cast<DWORD>(message.size()), &written, nullptr);
  ::CloseHandle(file);
  EXPECT_EQ(component->ProcessMessage(Bstr(western.c_str()).get(), nullptr, VARIANT_FALSE),
            S_MAIL_UNCERTIFIED);

  // Cyrillic letters are not: the engine gets "?" in their place, a name no
  // file can have, although the file exists under its own name.
  std::wstring cyrillic = folder + L"\u043f\u0438\u0441\u044c\u043c\u043e.eml";
  ASSERT_TRUE(::CopyFileW(western.c_str(), cyrillic.c_str(), FALSE));
  EXPECT_EQ(component->ProcessMessage(Bstr(cyrillic.c_str()).get(), nullptr, VARIANT_FALSE),
            E_FAIL);
  // The same for the output path: "?" cannot be created.
  std::wstring output = folder + L"\u0432\u044b\u0445\u043e\u0434.eml";
  EXPECT_EQ(component->ProcessMessage(Bstr(western.c_str()).get(), Bstr(output.c_str()).get(),
                                      VARIANT_FALSE),
            E_FAIL);
  EXPECT_EQ(::GetFileAttributesW(output.c_str()), INVALID_FILE_ATTRIBUTES);
}

// A message with two winmail.dat attachments: "winmail.dat" (declared
// application/ms-tnef) holding "meeting notes.txt", "run.exe" and a
// winmail.dat of its own with "deep.txt"; and "mail.dat", told by its declared
// type alone (application/vnd.ms-tnef), holding "x.txt".
std::string WinmailMessage() {
  std::string path = MessagePath("winmail.eml");
  return path.replace(path.rfind("messages"), 8, "windows");
}

const char* const kItemsAsToday[] = {"winmail.dat", "mail.dat"};
const char* const kItemsAndMembers[] = {"winmail.dat",
                                        "winmail.dat/meeting notes.txt",
                                        "winmail.dat/run.exe",
                                        "winmail.dat/winmail.dat",
                                        "winmail.dat/winmail.dat/deep.txt",
                                        "mail.dat",
                                        "mail.dat/x.txt"};

// The OfferMembers value of both hives, put back to absent at the end. The
// value belongs to the Wine prefix, so these tests hold the lock of the other
// tests that run the component (see CMakeLists.txt).
class ComponentMembersTest : public ComponentTest {
 protected:
  void TearDown() override {
    Set(HKEY_CURRENT_USER, std::nullopt);
    Set(HKEY_LOCAL_MACHINE, std::nullopt);
    ComponentTest::TearDown();
  }

  static void Set(HKEY root, std::optional<DWORD> value) {
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(root, L"Software\\zelmail", 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                &key, nullptr),
              ERROR_SUCCESS);
    if (value) {
      EXPECT_EQ(::RegSetValueExW(key, L"OfferMembers", 0, REG_DWORD,
                                 reinterpret_cast<const BYTE*>(&*value), sizeof *value),
                ERROR_SUCCESS);
    } else {
      ::RegDeleteValueW(key, L"OfferMembers");
    }
    ::RegCloseKey(key);
  }

  // The names offered, in order.
  static std::vector<std::string> Offered(const RecordingCallback& host) {
    std::vector<std::string> names;
    for (const std::string& call : host.calls) {
      if (call.rfind("OnExtractedFile(", 0) == 0) {
        names.push_back(call.substr(16, call.find(',') - 16));
      }
    }
    return names;
  }
};

TEST_F(ComponentMembersTest, OfferedOnlyWhenTheRegistryValueAsks) {
  using Names = std::vector<std::string>;
  const Names today(std::begin(kItemsAsToday), std::end(kItemsAsToday));
  const Names members(std::begin(kItemsAndMembers), std::end(kItemsAndMembers));
  struct Case {
    std::optional<DWORD> user;
    std::optional<DWORD> machine;
    const Names& offered;
  } cases[] = {
      {std::nullopt, std::nullopt, today},
      {0, std::nullopt, today},
      {0, 1, today},  // the user's value comes first
      {1, std::nullopt, members},
      {std::nullopt, 2, members},
      {1, 0, members},
  };
  // What the host is asked today, call by call, with the value absent.
  RecordingCallback baseline, baselineMixed;
  ASSERT_EQ(component->SetCallback(&baseline), S_OK);
  ASSERT_EQ(Process(WinmailMessage(), nullptr), S_MAIL_CLEAN);
  ASSERT_EQ(component->SetCallback(&baselineMixed), S_OK);
  ASSERT_EQ(Process(MessagePath("mixed.eml"), nullptr), S_MAIL_CLEAN);
  auto text = [](std::optional<DWORD> v) { return v ? std::to_string(*v) : std::string("-"); };
  for (const Case& c : cases) {
    SCOPED_TRACE(text(c.user) + " " + text(c.machine));
    Set(HKEY_CURRENT_USER, c.user);
    Set(HKEY_LOCAL_MACHINE, c.machine);
    RecordingCallback host, mixed;
    ASSERT_EQ(component->SetCallback(&host), S_OK);
    const std::string output = scratch.File("out.eml");
    EXPECT_EQ(Process(WinmailMessage(), &output), S_MAIL_CLEAN);
    EXPECT_EQ(Offered(host), c.offered);
    if (&c.offered == &today) {
      EXPECT_EQ(host.calls, baseline.calls);
    }
    // Without a winmail.dat nothing changes either way.
    ASSERT_EQ(component->SetCallback(&mixed), S_OK);
    EXPECT_EQ(Process(MessagePath("mixed.eml"), nullptr), S_MAIL_CLEAN);
    EXPECT_EQ(mixed.calls, baselineMixed.calls);
    // Every file was gone once its call returned.
    for (const std::string& path : host.itemPaths) {
      EXPECT_EQ(::GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES) << path;
    }
    if (&c.offered != &members) continue;
    // Members come after their item, without part headers, each in its own
    // file with its own bytes.
    ASSERT_EQ(host.itemBytes.size(), 7u);
    static const char kNotes[] = "notes of the meeting\n\0\xff binary tail";
    EXPECT_EQ(host.itemBytes[1], std::string(kNotes, sizeof kNotes - 1));
    EXPECT_EQ(host.itemBytes[2].substr(0, 2), "MZ");
    EXPECT_EQ(host.itemBytes[4], "deep inside\r\n");
    EXPECT_EQ(host.itemBytes[6], "x");
    EXPECT_NE(std::find(host.calls.begin(), host.calls.end(),
                        "OnExtractedFile(winmail.dat/run.exe,0,null)"),
              host.calls.end());
    EXPECT_EQ(std::set<std::string>(host.itemPaths.begin(), host.itemPaths.end()).size(), 7u);
  }
}

// One dropped member drops its winmail.dat, and nothing after it in that
// winmail.dat is offered; the other winmail.dat stays.
TEST_F(ComponentMembersTest, DroppedMemberDropsItsWinmailDat) {
  Set(HKEY_CURRENT_USER, 1);
  struct Case {
    const char* drop;
    bool winmailKept;
    bool mailKept;
    std::vector<std::string> offered;
  } cases[] = {
      {"winmail.dat/run.exe", false, true,
       {"winmail.dat", "winmail.dat/meeting notes.txt", "winmail.dat/run.exe", "mail.dat",
        "mail.dat/x.txt"}},
      {"winmail.dat/winmail.dat/deep.txt", false, true,
       {"winmail.dat", "winmail.dat/meeting notes.txt", "winmail.dat/run.exe",
        "winmail.dat/winmail.dat", "winmail.dat/winmail.dat/deep.txt", "mail.dat",
        "mail.dat/x.txt"}},
      {"mail.dat/x.txt", true, false,
       std::vector<std::string>(std::begin(kItemsAndMembers), std::end(kItemsAndMembers))},
      // An item dropped by itself is not opened.
      {"winmail.dat", false, true, {"winmail.dat", "mail.dat", "mail.dat/x.txt"}},
  };
  const std::string output = scratch.File("out.eml");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.drop);
    RecordingCallback host;
    host.drops = {c.drop};
    ASSERT_EQ(component->SetCallback(&host), S_OK);
    EXPECT_EQ(Process(WinmailMessage(), &output), S_MAIL_MODIFIED);
    EXPECT_EQ(Offered(host), c.offered);
    const std::string written = ReadFileBytes(output);
    EXPECT_EQ(written.find("name=\"winmail.dat\"") != std::string::npos, c.winmailKept);
    EXPECT_EQ(written.find("name=\"mail.dat\"") != std::string::npos, c.mailKept);
  }
}

// A recording sink under the member offers, over the engine itself.
struct NameSink final : MailSink {
  std::vector<std::string> offered;
  bool OnMessageStart(bool) override { return true; }
  bool OnExtractedFile(const char*, const char* name, bool, const char*) override {
    offered.push_back(name);
    return false;
  }
  bool AllowExtraction() override { return true; }
  bool AllowCertification() override { return false; }
  bool GetCertificationText(std::string&) override { return false; }
  bool GetAuxiliaryText(std::string&) override { return false; }
  bool GetCertificationCharset(std::string&) override { return false; }
  bool GetCheckedMark(std::string&) override { return false; }
  bool OnMessageHeaders(const char*) override { return true; }
  bool OnMessageCharset(const char*) override { return true; }
};

// Members that cannot all be offered within the pass's limits are not let
// through unseen: their winmail.dat is dropped.
TEST(MemberOfferingSink, PastALimitTheWinmailDatIsDropped) {
  struct Case {
    std::uint64_t items;
    int depth;
    std::vector<std::string> offered;
    bool mailKept;  // winmail.dat is dropped either way
  } cases[] = {
      // The third item fills the pass: neither winmail.dat can show all it holds.
      {3, 64, {"winmail.dat", "winmail.dat/meeting notes.txt", "winmail.dat/run.exe", "mail.dat"},
       false},
      // The winmail.dat inside is one level too deep to open.
      {10000, 1,
       {"winmail.dat", "winmail.dat/meeting notes.txt", "winmail.dat/run.exe",
        "winmail.dat/winmail.dat", "mail.dat", "mail.dat/x.txt"},
       true},
  };
  ScratchFolder scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.items);
    NameSink names;
    MemberOfferingSink members;
    members.inner = &names;
    members.offerMembers = true;
    members.limits.itemsPerMessage = c.items;
    members.limits.nestingDepth = c.depth;
    MailProcessor engine;
    engine.sink = &members;
    const std::string output = scratch.File("out.eml");
    EXPECT_EQ(engine.Process(WinmailMessage().c_str(), output.c_str(), false), RewriteModified);
    EXPECT_EQ(names.offered, c.offered);
    const std::string written = ReadFileBytes(output);
    EXPECT_EQ(written.find("name=\"winmail.dat\""), std::string::npos);
    EXPECT_EQ(written.find("name=\"mail.dat\"") != std::string::npos, c.mailKept);
  }
}

// The adapter on its own: GetAuxiliaryText, which the engine never asks, and
// the answers without a callback.
TEST(CallbackAdapter, OutTextsAndMissingCallback) {
  CallbackAdapter adapter;
  std::string text = "untouched";
  EXPECT_TRUE(adapter.OnMessageStart(false));
  EXPECT_FALSE(adapter.AllowExtraction());
  EXPECT_FALSE(adapter.AllowCertification());
  EXPECT_FALSE(adapter.OnExtractedFile("p", "n", false, nullptr));
  EXPECT_FALSE(adapter.GetAuxiliaryText(text));
  EXPECT_FALSE(adapter.GetCheckedMark(text));
  EXPECT_FALSE(adapter.OnMessageHeaders("h"));
  EXPECT_EQ(text, "untouched");

  RecordingCallback host;
  adapter.callback = &host;
  struct Case {
    const wchar_t* stored;
    HRESULT answer;
    bool expected;
    const char* text;
  } cases[] = {
      {L"aux", S_OK, true, "aux"},
      {L"aux", S_FALSE, true, "aux"},
      {nullptr, S_OK, true, ""},
      {L"aux", E_FAIL, false, ""},
  };
  for (const Case& c : cases) {
    host.auxText = c.stored;
    host.auxAnswer = c.answer;
    text = "old";
    EXPECT_EQ(adapter.GetAuxiliaryText(text), c.expected);
    EXPECT_EQ(text, c.text);
  }
  EXPECT_EQ(host.outTextsNotNull, 0);  // every out text arrives null
  EXPECT_TRUE(adapter.OnMessageStart(true));
  EXPECT_EQ(host.calls.back(), "OnMessageStart(-1)");
  host.allowExtraction = S_FALSE;
  EXPECT_TRUE(adapter.AllowExtraction());
  EXPECT_EQ(host.addRefs + host.releases, 0);
}

}  // namespace
}  // namespace zel::test
