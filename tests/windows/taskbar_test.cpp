// The taskbar button's progress, against a stand-in for the shell's taskbar
// object that records what it is told, and with no taskbar object at all.
#include "ui/win32/taskbar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sorvane::win32 {
namespace {

// Records the progress calls as text: "state N", "value D/T"; the window
// each call names is checked against the one shown on.
class RecordingList final : public ITaskbarList3 {
 public:
  // COM requires the out pointer to be nulled when an interface is refused, so no caller is left
  // holding a stale one.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The count is only a tally. Release deletes nothing at zero, because the fixture owns the list
  // as a member, and a test can still read the calls after the last reference is gone.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  HRESULT STDMETHODCALLTYPE HrInit() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE AddTab(HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DeleteTab(HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ActivateTab(HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetActiveAlt(HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE MarkFullscreenWindow(HWND, WINBOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetProgressValue(HWND hwnd, ULONGLONG done, ULONGLONG total) override {
    // Values and states go into one list as text, so a single comparison checks the order across
    // both kinds of call.
    calls.push_back("value " + std::to_string(done) + "/" + std::to_string(total));
    windows.push_back(hwnd);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetProgressState(HWND hwnd, TBPFLAG flags) override {
    calls.push_back("state " + std::to_string(static_cast<int>(flags)));
    windows.push_back(hwnd);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RegisterTab(HWND, HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnregisterTab(HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetTabOrder(HWND, HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetTabActive(HWND, HWND, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ThumbBarAddButtons(HWND, UINT, LPTHUMBBUTTON) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ThumbBarUpdateButtons(HWND, UINT, LPTHUMBBUTTON) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ThumbBarSetImageList(HWND, HIMAGELIST) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetOverlayIcon(HWND, HICON, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetThumbnailTooltip(HWND, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetThumbnailClip(HWND, RECT*) override { return E_NOTIMPL; }

  // Starts at 0 because the factory adds the reference it hands over: 1 means held, 0 means given
  // back.
  ULONG references = 0;
  std::vector<std::string> calls;
  std::vector<HWND> windows;
};

// The factories take no arguments and capture nothing, so they reach the running test's list and
// the counter through these globals.
RecordingList* recording = nullptr;
int created = 0;

ITaskbarList3* Recording() {
  ++created;
  // By COM convention a returned pointer carries a reference, which the receiver has to release.
  recording->AddRef();
  return recording;
}

ITaskbarList3* NoTaskbar() {
  // Counted even though nothing comes back, so a test can tell a failed request from one never
  // made.
  ++created;
  return nullptr;
}

// Not a real window: the handle is only stored and compared.
const HWND kWindow = reinterpret_cast<HWND>(0x1234);

class TaskbarProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test has its own fixture and list, so the pointer is set anew; the counter is global
    // and would otherwise carry over from an earlier test.
    recording = &list;
    created = 0;
  }
  RecordingList list;
};

TEST_F(TaskbarProgressTest, ShowsEachDropThenClearsIt) {
  {
    // The inner scope ends the progress object before the final reference count and the calls are
    // checked.
    TaskbarProgress progress(Recording);
    progress.SetWindow(kWindow);
    progress.ShowProgress(0, 300);
    progress.ShowProgress(42, 300);
    progress.ShowProgress(300, 300);
    progress.ClearProgress();
    // A second drop reuses the object already held, but its state has to be set again: "state 2"
    // comes once per drop, not once per value.
    progress.ShowProgress(0, 100);
    progress.ClearProgress();
    EXPECT_EQ(created, 1);
    EXPECT_EQ(list.references, 1u);
  }
  EXPECT_EQ(list.references, 0u);  // given back with the window
  // TBPF_NORMAL is 2, TBPF_NOPROGRESS 0.
  EXPECT_EQ(list.calls, (std::vector<std::string>{"state 2", "value 0/300", "value 42/300", "value 300/300",
                                                  "state 0", "state 2", "value 0/100", "state 0"}));
  for (HWND window : list.windows) EXPECT_EQ(window, kWindow);
}

TEST_F(TaskbarProgressTest, ANewButtonTakesTheObjectAnewAndTheStateAgain) {
  TaskbarProgress progress(Recording);
  progress.SetWindow(kWindow);
  progress.ShowProgress(10, 200);
  progress.ButtonCreated();  // the shell restarted
  // ButtonCreated gives the old object back at once, without waiting for the next value.
  EXPECT_EQ(list.references, 0u);
  progress.ShowProgress(20, 200);
  EXPECT_EQ(created, 2);
  // The second "state 2" comes without a clear in between, since a new button has none of the old
  // one's state.
  EXPECT_EQ(list.calls, (std::vector<std::string>{"state 2", "value 10/200", "state 2", "value 20/200"}));
}

TEST(TaskbarProgress, WithoutATaskbarObjectNothingIsShownAndNothingFails) {
  created = 0;
  TaskbarProgress progress(NoTaskbar);
  progress.ShowProgress(0, 100);  // before the window: not asked for yet
  EXPECT_EQ(created, 0);
  progress.SetWindow(kWindow);
  // The null answer is remembered: three values and a clear add up to one request.
  for (int64_t done : {0, 50, 100}) progress.ShowProgress(done, 100);
  progress.ClearProgress();
  EXPECT_EQ(created, 1);  // asked for once, not at every value
  // A new button also forgets the failed attempt, so the next value asks a second time.
  progress.ButtonCreated();
  progress.ShowProgress(0, 100);
  EXPECT_EQ(created, 2);
}

TEST(TaskbarProgress, TheShellsObjectWithoutComIsNone) {
  // This thread has not initialised COM: the shell's object cannot be made.
  EXPECT_EQ(CreateTaskbarList(), nullptr);
}

}  // namespace
}  // namespace sorvane::win32
