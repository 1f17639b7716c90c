// The Sort Records dialog and the message to a lock's holder, each beside a peer in the same
// program, one run:
// - SortOrderEditorOpen: the dialog over a layout's 2,000 fields as the window's hook
//   presents it once the engine thread has gathered them: the order editor's copy of the
//   order and the fields, its screens, the rows of both sections and the bars, presented
//   over a 320 by 480 window, until the frame clock has painted the first frame with it.
//   GtkListViewOpen: a GtkListView of 2,000 labels over a GtkStringList presented the same
//   way, until its first frame.
// - LockMessage: a holder's message of 300 characters through a database host (qxdbhost on
//   loopback TLS): a second session of this process, refused the record the first one
//   edits, sends the message (the one-way call -267), the host finds the holder and posts it
//   to the holder's connection, and the holder's next calls (an unlock of nothing, the
//   cheapest call that waits for its answer) bring it back until the holder's session has
//   it. Echo_LockMessage: plain broker calls to remote_echo_server with the bytes the
//   delivery took on the connection, one call per exchange.
// Pairs are timed one by one and compared by their medians (the summary prints the
// ratios). Needs a display: run it through tools/shell-test-env (cairo renderer, no
// animations). Files and certificates go to a fresh folder under QX_BENCH_DIR.

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Locks/DBLockError.h"
#include "DBEngine/Locks/DBLockManager.h"
#include "DBEngine/Locks/DBLockMgr.h"
#include "DBEngine/Locks/DBMesg.h"
#include "DBEngine/Locks/DBNotifications.h"
#include "DBEngine/Locks/DBNotifyPkg.h"
#include "Mobile/QXClient-iPhone/Classes/App/CurrentUIState.h"
#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/Dialogs/ModalAlert.h"
#include "Mobile/QXClient-iPhone/Classes/Dialogs/SortRecordsUI.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Screens.h"
#include "hosted_guest_bench.h"
#include "per_call.h"

using namespace Quarn;

namespace {

constexpr int kFields = 2000;

double Now() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// ---- the dialog ----

struct Screen {
    GtkWindow* window = nullptr;
    std::unique_ptr<Platform::UI::WindowOverlay> overlay;
    std::unique_ptr<CurrentUIState> state;
    long frames = 0;

    bool SetUp() {
        if (!Platform::UI::InitializeUI()) return false;
        SetMainThread();
        state = std::make_unique<CurrentUIState>();
        gCurrentUIState = state.get();
        window = GTK_WINDOW(gtk_window_new());
        gtk_window_set_default_size(window, 320, 480);
        overlay = std::make_unique<Platform::UI::WindowOverlay>(window);
        GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        overlay->SetContent(content);
        gtk_window_present(window);
        for (int i = 0; i < 200 && gtk_widget_get_width(content) == 0; ++i) g_main_context_iteration(nullptr, TRUE);
        InputAlertView::SetPresentingOverlay(overlay.get());
        g_signal_connect(gtk_widget_get_frame_clock(GTK_WIDGET(window)), "after-paint",
                         G_CALLBACK(+[](GdkFrameClock*, gpointer self) { ++static_cast<Screen*>(self)->frames; }), this);
        return true;
    }
    // Runs the loop until a frame has been painted after the call.
    void NextFrame() {
        const long before = frames;
        gtk_widget_queue_draw(GTK_WIDGET(window));
        while (frames == before) g_main_context_iteration(nullptr, TRUE);
    }
    // Lets what was taken down go before the next round.
    void Settle() {
        for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
        NextFrame();
    }
};

Screen& TheScreen() {
    static Screen* screen = [] {
        auto* made = new Screen;
        if (!made->SetUp()) {
            std::fprintf(stderr, "sort_dialog_bench: no display: run through tools/shell-test-env\n");
            std::abort();
        }
        return made;
    }();
    return *screen;
}

// The fields as the engine thread gathers them for the dialog: the layout's own
// occurrence, names in display order, a summary and a container field among them.
std::vector<SortField> Fields() {
    std::vector<SortField> fields;
    const HBSerialKey<5> table(129);
    for (int i = 0; i < kFields; ++i) {
        SortField field;
        field.spec = DBFieldSpec(table, HBSerialKey<5>(uint64_t(i + 1)), 1);
        char name[32];
        std::snprintf(name, sizeof name, "Field %04d", i + 1);
        field.name = name;
        field.summary = i % 50 == 7;
        field.container = i % 50 == 9;
        fields.push_back(std::move(field));
    }
    return fields;
}

std::map<std::string, double>& Medians() {
    static std::map<std::string, double> medians;
    return medians;
}

template <class Open>
void TimeOpens(benchmark::State& state, const char* name, Open&& open) {
    Screen& screen = TheScreen();
    std::vector<double> times;
    for (auto _ : state) {
        const double start = Now();
        auto close = open(screen);
        screen.NextFrame();
        const double took = Now() - start;
        state.SetIterationTime(took / 1000);
        times.push_back(took);
        close();
        screen.Settle();
    }
    std::sort(times.begin(), times.end());
    const double median = times.empty() ? 0 : times[times.size() / 2];
    state.counters["median_ms"] = median;
    Medians()[name] = median;
}

void BM_SortOrderEditorOpen(benchmark::State& state) {
    const std::vector<SortField> fields = Fields();
    DBSortSpec order;
    DBSortSpec::Entry entry;
    entry.mFieldSpec = fields[3].spec;
    order.mVector.push_back(std::move(entry));
    TimeOpens(state, "SortOrderEditorOpen", [&](Screen&) {
        auto ui = std::make_shared<SortRecordsUI>(order, fields, std::vector<SortValueList>());
        ui->present([] {});
        return [ui]() mutable { ui.reset(); };
    });
}
BENCHMARK(BM_SortOrderEditorOpen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_GtkListViewOpen(benchmark::State& state) {
    const std::vector<SortField> fields = Fields();
    TimeOpens(state, "GtkListViewOpen", [&](Screen& screen) {
        GtkStringList* strings = gtk_string_list_new(nullptr);
        for (const SortField& field : fields) gtk_string_list_append(strings, field.name.c_str());
        GtkListItemFactory* factory = gtk_signal_list_item_factory_new();
        g_signal_connect(factory, "setup", G_CALLBACK(+[](GtkSignalListItemFactory*, GtkListItem* item, gpointer) {
                             GtkWidget* label = gtk_label_new("");
                             gtk_label_set_xalign(GTK_LABEL(label), 0);
                             gtk_list_item_set_child(item, label);
                         }),
                         nullptr);
        g_signal_connect(factory, "bind", G_CALLBACK(+[](GtkSignalListItemFactory*, GtkListItem* item, gpointer) {
                             auto* text = GTK_STRING_OBJECT(gtk_list_item_get_item(item));
                             gtk_label_set_text(GTK_LABEL(gtk_list_item_get_child(item)),
                                                gtk_string_object_get_string(text));
                         }),
                         nullptr);
        GtkWidget* list = gtk_list_view_new(GTK_SELECTION_MODEL(gtk_no_selection_new(G_LIST_MODEL(strings))), factory);
        GtkWidget* scroll = gtk_scrolled_window_new();
        gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroll), list);
        g_object_ref_sink(scroll);
        screen.overlay->Present(scroll, false);
        Platform::UI::WindowOverlay* overlay = screen.overlay.get();
        return [overlay, scroll] {
            overlay->Dismiss(scroll);
            g_object_unref(scroll);
        };
    });
}
BENCHMARK(BM_GtkListViewOpen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// ---- the message to a lock's holder ----

using namespace Quarn::HostedBench;

// A session whose notification service receives the host's messages.
struct NotifiedSession : DBSession {
    explicit NotifiedSession(const DBAuthenticationInfo& login) : DBSession(login) { MakeNotifications(); }
};

struct LockMessageBench : GuestBench {
    std::unique_ptr<DBSession> other;
    RefCountedObjPtr<DBFileUser> otherUser;
    std::unique_ptr<DBLock> held;
    DBError conflict;
    DBNotifyPkg package;
    Sizes sizes;

    static HBKey<31> Record(uint64_t id) {
        HBKey<31> path{std::in_place, 0};
        path.Concat(HBSerialKey<5>{std::in_place, 3, 2, 0x80, 0x01}, KItems, HBSerialKey<9>(id));
        return path;
    }

    bool SetUp() {
        DBNotifications::Startup();
        makeSession = [] { return std::make_unique<NotifiedSession>(Login("alice", "pw")); };
        if (!GuestBench::SetUp("sort_dialog_bench", 1)) return false;
        std::vector<UniversalPath> list;
        if (RCGetFileList::GetRemoteFileList(address, U("qxapp"), nullptr, &list, nullptr, nullptr) != 0 || list.empty())
            return Fail("the host lists no file");
        other = std::make_unique<NotifiedSession>(Login("alice", "pw"));
        other->SetSessionName(U("Bea"));
        if (other->OpenFileUser(otherUser, list[0], nullptr, Login("alice", "pw"), 0) != 0 || !otherUser)
            return Fail("the second session cannot open the file");
        if (DBLockManager::Get().Lock(9, *user, Record(1), 0, nullptr, held) != 0 || !held)
            return Fail("the holder's lock is refused");
        std::unique_ptr<DBLock> refused;
        conflict = DBLockManager::Get().Lock(9, *otherUser, Record(1), 0, nullptr, refused);
        DBLockError check;
        if (int(conflict) != 8003 || !check.Retrieve(conflict)) return Fail("the second session is not refused");
        package.mSenderName = U("Bea");
        package.mMessage = U(std::string(300, 'm'));
        if (!Measure(sizes, [this] { return Deliver(); })) return false;
        return Echo(sizes) ? true : Fail("an echo call failed");
    }
    void TearDown() {
        if (held) (void)DBLockManager::Get().Unlock(*held, 0);
        held.reset();
        if (otherUser && other) other->CloseFileUser(otherUser);
        otherUser = nullptr;
        other.reset();
        GuestBench::TearDown();
    }

    DBMesgList& Queue() { return session->GetNotifications()->GetQueue(DBNotifications::kQueue4); }
    // The message sent and waited for until the holder's session has it, taken off its queue.
    bool Deliver() {
        DBLockError info;
        if (!info.Retrieve(conflict)) return Fail("no conflict to answer");
        DBLockMgr* manager = DBLockMgr::GetLockMgr();
        if (!manager) return Fail("no lock manager");
        if (const DBError sent = manager->NotifyOfConflict(*otherUser, info, kDBAttnMessage, package); sent != 0)
            return Fail("the message was not sent: " + std::to_string(int(sent)));
        const HBKey<31> free = Record(999);
        for (int round = 0; round < 20000 && Queue().IsEmpty(); ++round) {
            DBLock nothing(*user, free, 9);  // an unlock leaves its handle at kind 0, which calls nobody
            (void)DBLockManager::Get().Unlock(nothing, 0);  // its answer brings the back channel along
        }
        if (Queue().IsEmpty()) return Fail("the holder never received the message");
        for (int round = 0; round < 100 && !Queue().IsEmpty(); ++round)
            Queue().ProcessMessages(+[](DBSession*, DBMesg*) { return true; }, session.get());
        return true;
    }
};

LockMessageBench& Hosted() {
    static LockMessageBench bench;
    return bench;
}

void BM_LockMessage(benchmark::State& state) {
    Medians()["LockMessage"] = BenchCalls::MedianPerCall(state, [] { return Hosted().Deliver(); });
    if (!Hosted().error.empty()) std::fprintf(stderr, "sort_dialog_bench: %s\n", Hosted().error.c_str());
}
BENCHMARK(BM_LockMessage)->Unit(benchmark::kMicrosecond);

void BM_Echo_LockMessage(benchmark::State& state) {
    const Sizes per = {Hosted().sizes.request / std::max(1u, Hosted().sizes.exchanges),
                       Hosted().sizes.reply / std::max(1u, Hosted().sizes.exchanges), 1};
    const uint32_t calls = std::max(1u, Hosted().sizes.exchanges);
    Medians()["Echo_LockMessage"] = BenchCalls::MedianPerCall(state, [&] {
        for (uint32_t i = 0; i < calls; ++i)
            if (!Hosted().Echo(per)) return false;
        return true;
    });
}
BENCHMARK(BM_Echo_LockMessage)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    (void)TheScreen();
    return HostedBench::Main(argc, argv, Hosted(), "sort_dialog_bench", [] {
        auto& m = Medians();
        std::printf("sizes of the delivery: %u bytes sent, %u received, %u exchanges\n", Hosted().sizes.request,
                    Hosted().sizes.reply, Hosted().sizes.exchanges);
        if (m["GtkListViewOpen"] > 0)
            std::printf("order editor of %d fields / GtkListView, request to first frame: %.2f (%.2f ms / %.2f ms)\n",
                        kFields, m["SortOrderEditorOpen"] / m["GtkListViewOpen"], m["SortOrderEditorOpen"],
                        m["GtkListViewOpen"]);
        if (m["Echo_LockMessage"] > 0)
            std::printf("lock message through the host / broker echo of its bytes: %.2f (%.1f us / %.1f us)\n",
                        m["LockMessage"] / m["Echo_LockMessage"], m["LockMessage"] * 1e6, m["Echo_LockMessage"] * 1e6);
    });
}
