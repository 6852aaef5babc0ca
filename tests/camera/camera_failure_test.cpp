// A camera that cannot be opened gets the usual row and one more that says why: a refused
// password, a wrong path, nobody listening, or a camera that accepts and never answers. The
// password never reaches the journal.

#include "camera/camera_screen.h"
#include "pipeline_fixtures.h"
#include "position/coord_client.h"
#include "tests/support/gui_test.h"
#include "tests/support/rtsp_stand_in.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <wx/frame.h>

using namespace std::chrono_literals;
using test_support::pump_events_until;

namespace {

// A loopback port where nothing listens: bound, read and let go.
std::string closed_port() {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (probe < 0 || ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no free port");
    ::close(probe);
    return std::to_string(ntohs(address.sin_port));
}

class camera_failure : public ::testing::Test {
protected:
    void SetUp() override {
        frame = new wxFrame(nullptr, wxID_ANY, "camera");
        frame->SetClientSize(320, 240);
        frame->Show();
    }
    void TearDown() override {
        test_support::destroy_window(frame);
        for (const auto& box : boxes.dialogs())
            ADD_FAILURE() << "unexpected message: " << box.message.utf8_string();
    }

    // Opens the camera at `url` until the reason row comes; returns the two rows' texts.
    std::pair<std::wstring, std::wstring> failure_rows(const std::string& url) {
        const auto settings = make_settings({{"front_camera_rtsp_address", url},
                                             {"write_path", home.path()},
                                             {"write_format", "JPEG"}});
        const size_t failed_before = journal.rows_with(L"Не удалось подключить камеру: ").size();
        const size_t reasons_before = journal.rows_with(L"Причина: ").size();
        auto* screen =
            new camera_screen(frame, &coord, settings.get(), wxString::FromUTF8("Котел"));
        EXPECT_TRUE(pump_events_until(
            [&] { return journal.rows_with(L"Причина: ").size() > reasons_before; }, 30s));
        test_support::destroy_window(screen);
        const auto failed = journal.rows_with(L"Не удалось подключить камеру: ");
        const auto reasons = journal.rows_with(L"Причина: ");
        EXPECT_EQ(failed.size(), failed_before + 1);
        EXPECT_EQ(reasons.size(), reasons_before + 1) << "one reason, not one per attempt";
        if (failed.size() <= failed_before || reasons.size() <= reasons_before)
            return {};
        EXPECT_TRUE(failed.back().error);
        EXPECT_TRUE(reasons.back().error);
        return {failed.back().text, reasons.back().text};
    }

    test_support::message_box_catcher boxes;
    test_support::temporary_home home;
    journal_capture journal;
    coord_client coord;
    wxFrame* frame = nullptr;
};

TEST_F(camera_failure, a_refused_password_is_named_and_stays_masked) {
    test_camera camera({"--size", "320x240", "--user", "operator:secret"});
    const std::string url = "rtsp://operator:wrong-one@127.0.0.1:" + camera.port() + "/cam";
    const auto [failed, reason] = failure_rows(url);
    EXPECT_EQ(failed, L"Не удалось подключить камеру: rtsp://operator:***@127.0.0.1:" +
                          wxString(camera.port()).ToStdWstring() + L"/cam");
    EXPECT_EQ(reason, L"Причина: камера не приняла имя пользователя или пароль (401)");
    EXPECT_EQ(journal.information().find("wrong-one"), std::string::npos);
    EXPECT_EQ(journal.errors().find("wrong-one"), std::string::npos);
}

TEST_F(camera_failure, the_right_password_opens_the_camera) {
    test_camera camera({"--size", "320x240", "--user", "operator:secret"});
    const auto settings =
        make_settings({{"front_camera_rtsp_address",
                        "rtsp://operator:secret@127.0.0.1:" + camera.port() + "/cam"},
                       {"write_path", home.path()},
                       {"write_format", "JPEG"}});
    auto* screen = new camera_screen(frame, &coord, settings.get(), wxString::FromUTF8("Котел"));
    EXPECT_TRUE(pump_events_until([&] { return screen->received_count() >= 5; }, 30s));
    screen->Destroy();
    EXPECT_TRUE(journal.rows_with(L"Причина: ").empty());
    EXPECT_EQ(journal.errors().find("secret"), std::string::npos);
    EXPECT_EQ(journal.information().find("secret"), std::string::npos);
}

TEST_F(camera_failure, a_missing_path_a_closed_port_and_a_silent_camera_are_each_named) {
    test_camera camera({"--size", "320x240"});
    test_support::rtsp_stand_in silent(test_support::rtsp_stand_in::behaviour::silent);
    const struct {
        std::string url;
        std::wstring reason;
    } cases[] = {
        {"rtsp://127.0.0.1:" + camera.port() + "/no-such-channel",
         L"Причина: у камеры нет потока по этому пути (404)"},
        {"rtsp://127.0.0.1:" + closed_port() + "/cam",
         L"Причина: камера отказала в соединении: по этому адресу и порту никто не ждет"},
        {silent.url(), L"Причина: камера не ответила за 5 с"},
    };
    for (const auto& each : cases)
        EXPECT_EQ(failure_rows(each.url).second, each.reason) << each.url;
}

} // namespace
