// A camera screen with the real test camera and the real coordinate simulator, recording into a
// temporary home; the recorded files are checked with ffprobe and an independent XML parser.

#include "camera/camera_screen.h"
#include "camera/subtitle_burner.h"
#include "pipeline_fixtures.h"
#include "position/coord_client.h"
#include "recording/video_file_writer_basic.h"
#include "tests/support/gui_test.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <set>
#include <wx/frame.h>
#include <wx/image.h>

using namespace std::chrono_literals;
using test_support::pump_events_until;

namespace {

const wxString boiler = wxString::FromUTF8("Котел");

class camera_pipeline : public ::testing::Test {
protected:
    void SetUp() override {
        if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr)
            wxImage::AddHandler(new wxPNGHandler);
        frame = new wxFrame(nullptr, wxID_ANY, "camera");
        frame->SetClientSize(640, 480);
        frame->Show();
    }
    void TearDown() override {
        test_support::destroy_window(frame);
        for (const auto& box : boxes.dialogs())
            ADD_FAILURE() << "unexpected message: " << box.message.utf8_string();
    }

    // Opens a screen with the settings, waits for that many frames, closes it.
    void record(const std::vector<std::pair<std::string, std::string>>& values, int frames,
                const std::function<void(camera_screen&)>& meanwhile = {}) {
        auto settings_values = values;
        settings_values.emplace_back("write_path", home.path());
        const auto settings = make_settings(settings_values);
        auto* screen = new camera_screen(frame, &coord, settings.get(), boiler);
        frame->Layout();
        screen->SetSize(frame->GetClientSize());
        EXPECT_TRUE(pump_events_until([&] { return screen->received_count() >= frames; }, 30s))
            << "frames received: " << screen->received_count();
        if (meanwhile)
            meanwhile(*screen);
        received_shown = screen->received_count();
        screen->Destroy();
        test_support::pump_pending_events();
    }

    // The one folder "<date time>[Котел]" under the write path.
    std::string trip_folder() const {
        std::vector<std::string> folders;
        for (const auto& folder : folders_in(home.path()))
            if (folder.size() > 1 && folder.back() == ']')
                folders.push_back(folder);
        EXPECT_EQ(folders.size(), 1u);
        return folders.empty() ? std::string() : folders.front();
    }

    // While `screen` records: `cut` takes the coordinate server away until the loss row comes,
    // `restore` brings it back after `outage` until the return row comes, and 15 more frames
    // follow.
    void interrupt_coordinates(camera_screen& screen, const std::function<void()>& cut,
                               std::chrono::milliseconds outage,
                               const std::function<void()>& restore) {
        cut();
        EXPECT_TRUE(
            pump_events_until([&] { return !journal.rows_with(L"CoordServer").empty(); }, 30s));
        test_support::pump_events_for(outage);
        restore();
        EXPECT_TRUE(pump_events_until(
            [&] { return !journal.rows_with(L"Сервер координат: ").empty(); }, 30s));
        const int received = screen.received_count();
        EXPECT_TRUE(
            pump_events_until([&] { return screen.received_count() >= received + 15; }, 30s));
    }

    long count_in_row(const std::wstring& prefix) const {
        const auto rows = journal.rows_with(prefix);
        EXPECT_EQ(rows.size(), 1u) << "rows starting with the prefix";
        return rows.empty() ? -1 : std::stol(rows.front().text.substr(prefix.size()));
    }

    test_support::message_box_catcher boxes;
    test_support::temporary_home home;
    journal_capture journal;
    coord_client coord;
    wxFrame* frame = nullptr;
    int received_shown = 0;
};

std::vector<std::pair<std::string, std::string>>
camera_settings(const std::string& url, std::vector<std::pair<std::string, std::string>> more) {
    more.emplace_back("front_camera_rtsp_address", url);
    return more;
}

} // namespace

TEST_F(camera_pipeline, records_every_frame_as_avi_with_index_and_counts_agreeing) {
    test_camera camera({"--size", "320x240"});
    coordinate_simulator simulator({"--step", "1", "--start", "5000"});
    ASSERT_TRUE(coord.connect("127.0.0.1", simulator.port()));

    record(camera_settings(camera.url(), {{"write_interval", "0"},
                                          {"write_format", "AVI"},
                                          {"codec", "MJPEG"},
                                          {"hard_subs", "1"}}),
           50);

    const std::string folder = trip_folder();
    EXPECT_NE(folder.find(u8"[Котел]"), std::string::npos);
    const auto videos = test_support::files_with_extension(folder, ".avi");
    ASSERT_EQ(videos.size(), 1u);
    const auto index = read_index(folder + "/data.idx");
    const long written = count_in_row(L"Записано ");
    EXPECT_GE(written, 50);
    EXPECT_EQ(static_cast<long>(index.size()), written);
    EXPECT_EQ(count_video_frames(videos.front()), written);
    for (std::size_t i = 0; i < index.size(); ++i) {
        EXPECT_EQ(index[i].frame_in_file, static_cast<long>(i));
        EXPECT_EQ(index[i].frame, static_cast<long>(i)) << "every frame has a fix";
        EXPECT_EQ(std::filesystem::path(videos.front()).filename(), index[i].file);
    }
    // Every frame received was chosen for writing (step 0), so the two rows agree.
    EXPECT_GE(count_in_row(L"Принято "), received_shown);
    EXPECT_EQ(count_in_row(L"Принято "), written);
    EXPECT_EQ(journal.rows_with(L"Камера: " + wxString(camera.url()).ToStdWstring()).size(), 1u);
    EXPECT_EQ(journal.rows_with(L"Формат записи: AVI").size(), 1u);
}

TEST_F(camera_pipeline, live_picture_and_subtitle_reach_the_screen) {
    test_camera camera({"--size", "320x240", "--codec", "mjpeg", "--pattern", "smpte"});
    cv::Mat shot;
    record(camera_settings(camera.url(), {{"write_format", "PNG"},
                                          {"show_subs", "1"},
                                          {"subs_color", "#FF0000"},
                                          {"subs_font", "Sans 20"}}),
           10, [&](camera_screen& screen) {
               test_support::pump_events_for(500ms);
               const wxRect place = screen.GetScreenRect();
               const std::string file = home.path() + "/shot.png";
               test_support::run_command(
                   "import -window root -crop " + std::to_string(place.width) + "x" +
                   std::to_string(place.height) + "+" + std::to_string(place.x) + "+" +
                   std::to_string(place.y) + " " + file);
               shot = cv::imread(file);
           });
    ASSERT_FALSE(shot.empty());
    // The test picture's colour bars fill the panel; the subtitle's red is at the top left.
    cv::Scalar mean;
    cv::Scalar deviation;
    cv::meanStdDev(shot, mean, deviation);
    EXPECT_GT(deviation[0] + deviation[1] + deviation[2], 60.0) << "bars, not a plain panel";
    // The seven bars in their order and colours, below the camera's own overlays: which
    // channels are lit tells them apart, so a picture scaled wrongly or with red and blue
    // swapped fails here.
    const std::vector<cv::Vec3b> lit_bgr{{1, 1, 1}, {0, 1, 1}, {1, 1, 0}, {0, 1, 0},
                                         {1, 0, 1}, {0, 0, 1}, {1, 0, 0}};
    const int bar_width = shot.cols / 7;
    for (int bar = 0; bar < 7; ++bar) {
        const cv::Rect sample(bar * bar_width + bar_width / 4, shot.rows * 2 / 5, bar_width / 2,
                              shot.rows / 10);
        const cv::Scalar colour = cv::mean(shot(sample));
        for (int channel = 0; channel < 3; ++channel) {
            if (lit_bgr[bar][channel] != 0)
                EXPECT_GT(colour[channel], 150.0) << "bar " << bar << ", channel " << channel;
            else
                EXPECT_LT(colour[channel], 60.0) << "bar " << bar << ", channel " << channel;
        }
    }
    const cv::Mat subtitle_area = shot(cv::Rect(10, 10, 100, 25));
    cv::Mat red;
    cv::inRange(subtitle_area, cv::Scalar(0, 0, 200), cv::Scalar(60, 60, 255), red);
    EXPECT_GT(cv::countNonZero(red), 30) << "the subtitle is drawn";
    // Red is a dark colour: a white outline borders the letters, as in the recordings.
    cv::Mat white;
    cv::inRange(subtitle_area, cv::Scalar(245, 245, 245), cv::Scalar(255, 255, 255), white);
    cv::Mat near_red;
    cv::dilate(red, near_red, cv::Mat::ones(3, 3, CV_8U));
    EXPECT_GT(cv::countNonZero(white & near_red), 20) << "the outline beside the letters";
}

TEST_F(camera_pipeline, records_one_png_per_write_step_with_frame_numbers_across_lost_fixes) {
    test_camera camera({"--size", "320x240", "--codec", "mjpeg"});
    // Every answer moves the car 4 m; answers 5 to 8 carry no fix.
    coordinate_simulator simulator({"--step", "4", "--start", "1000", "--no-fix-answers", "5:4"});
    ASSERT_TRUE(coord.connect("127.0.0.1", simulator.port()));

    record(camera_settings(camera.url(),
                           {{"write_interval", "10"}, {"write_format", "PNG"}, {"hard_subs", "0"}}),
           40);

    const std::string folder = trip_folder();
    const auto images = test_support::files_with_extension(folder, ".png");
    const auto index = read_index(folder + "/data.idx");
    ASSERT_GE(index.size(), 5u);
    EXPECT_EQ(images.size(), index.size());
    EXPECT_EQ(static_cast<long>(index.size()), count_in_row(L"Записано "));
    for (std::size_t i = 1; i < index.size(); ++i)
        EXPECT_GE(std::abs(index[i].abscoord - index[i - 1].abscoord), 10.0);
    // Fixes 0-3 (1000..1012 m), four answers without a fix (abs 0, number 4), then fixes from
    // number 4 on: the frames at 1000, 1012, 0 and then every 12 m from 1032 are chosen.
    EXPECT_EQ(index[0].abscoord, 1000.0);
    EXPECT_EQ(index[0].frame, 0);
    EXPECT_EQ(index[1].abscoord, 1012.0);
    EXPECT_EQ(index[1].frame, 3);
    EXPECT_EQ(index[2].abscoord, 0.0);
    EXPECT_EQ(index[2].frame, 4);
    EXPECT_EQ(index[3].abscoord, 1032.0);
    EXPECT_EQ(index[3].frame, 4);
    for (const auto& entry : index) {
        EXPECT_EQ(entry.frame_in_file, 0);
        EXPECT_TRUE(std::filesystem::exists(folder + "/" + entry.file)) << entry.file;
    }
}

TEST_F(camera_pipeline, burned_subtitle_carries_the_position_of_its_own_frame) {
    // A plain black picture: only the subtitle can light the strip at the bottom left.
    test_camera camera({"--size", "320x240", "--codec", "mjpeg", "--pattern", "black"});
    coordinate_simulator simulator({"--step", "3", "--start", "2000"});
    ASSERT_TRUE(coord.connect("127.0.0.1", simulator.port()));

    record(camera_settings(camera.url(), {{"write_interval", "0"},
                                          {"write_format", "PNG"},
                                          {"hard_subs", "1"},
                                          {"format_subs", "%abs"},
                                          {"subs_font", "Sans 16"},
                                          {"subs_color", "#FFFFFF"},
                                          {"subs_position", "1"}}),
           15);

    const std::string folder = trip_folder();
    const auto index = read_index(folder + "/data.idx");
    ASSERT_GE(index.size(), 10u);
    subtitle_style style;
    style.font_description = "Sans 16";
    style.red = style.green = style.blue = 255;
    style.position = 1;
    subtitle_burner burner(style);
    // The difference, in the bottom strip, between a recorded picture and the subtitle drawn on
    // black for a position (the camera's own overlays are at the top).
    const auto mismatch = [&](const cv::Mat& recorded, double abs) {
        cv::Mat expected(recorded.size(), CV_8UC3, cv::Scalar(0, 0, 0));
        burner.burn(expected, wxString::Format("%0.2f", abs));
        const cv::Range strip(recorded.rows - 60, recorded.rows);
        cv::Mat difference;
        cv::absdiff(recorded.rowRange(strip), expected.rowRange(strip), difference);
        cv::cvtColor(difference, difference, cv::COLOR_RGB2GRAY);
        return cv::countNonZero(difference > 96);
    };
    for (std::size_t i = 1; i + 1 < index.size(); ++i) {
        cv::Mat recorded = cv::imread(folder + "/" + index[i].file);
        ASSERT_FALSE(recorded.empty()) << index[i].file;
        cv::cvtColor(recorded, recorded, cv::COLOR_BGR2RGB);
        const cv::Mat strip = recorded.rowRange(recorded.rows - 60, recorded.rows);
        EXPECT_GT(cv::countNonZero(cv::Mat(strip.reshape(1) > 128)), 20) << "text is there";
        const int own = mismatch(recorded, index[i].abscoord);
        EXPECT_LT(own, 20) << index[i].file;
        EXPECT_GT(mismatch(recorded, index[i + 1].abscoord), own + 20) << "not the next position";
    }
}

TEST_F(camera_pipeline, lost_stream_is_reported_once_and_recording_resumes_in_the_same_trip) {
    test_camera camera({"--size", "320x240"});
    int written_before_loss = 0;
    record(camera_settings(camera.url(), {{"write_interval", "0"},
                                          {"write_format", "AVI"},
                                          {"codec", "MJPEG"},
                                          {"hard_subs", "0"}}),
           10, [&](camera_screen& screen) {
               camera.stop_serving();
               EXPECT_TRUE(pump_events_until(
                   [&] { return !journal.rows_with(L"Потеряна связь с камерой").empty(); }, 30s));
               // Several reopening attempts fail meanwhile.
               test_support::pump_events_for(4500ms);
               written_before_loss = screen.written_count();
               camera.serve_again();
               EXPECT_TRUE(pump_events_until(
                   [&] { return journal.rows_with(L"Камера: ").size() == 2; }, 30s));
               const int received = screen.received_count();
               EXPECT_TRUE(pump_events_until(
                   [&] { return screen.received_count() >= received + 10; }, 30s));
           });

    EXPECT_EQ(journal.rows_with(L"Потеряна связь с камерой").size(), 1u);
    EXPECT_TRUE(journal.rows_with(L"Потеряна связь с камерой").front().error);
    EXPECT_EQ(journal.rows_with(L"Камера: ").size(), 2u);
    const std::string folder = trip_folder();
    const auto index = read_index(folder + "/data.idx");
    EXPECT_GE(static_cast<int>(index.size()), written_before_loss + 10);
    EXPECT_EQ(static_cast<long>(index.size()), count_in_row(L"Записано "));
}

const std::vector<std::pair<std::string, std::string>> every_frame_as_avi = {
    {"write_interval", "0"}, {"write_format", "AVI"}, {"codec", "MJPEG"}, {"hard_subs", "0"}};

// The coordinates of a trip's frames: fixes before the loss, default records (0) while it
// lasted, and only fixes at or beyond `back_from` once the server was back.
void expect_fixes_lost_and_back(const std::vector<index_entry>& index, double back_from) {
    size_t i = 0;
    while (i < index.size() && index[i].abscoord != 0.0) {
        EXPECT_LT(index[i].abscoord, back_from) << "frame " << i;
        ++i;
    }
    EXPECT_GT(i, 0u) << "fixes before the loss";
    const size_t lost_from = i;
    while (i < index.size() && index[i].abscoord == 0.0)
        ++i;
    EXPECT_GT(i, lost_from) << "frames recorded while the server was lost";
    EXPECT_GE(index.size() - i, 10u) << "frames after the return";
    for (; i < index.size(); ++i)
        EXPECT_GE(index[i].abscoord, back_from) << "frame " << i << " after the return";
}

TEST_F(camera_pipeline, a_coordinate_server_restarted_on_its_port_gives_one_loss_and_one_return) {
    test_camera camera({"--size", "320x240"});
    auto server = std::make_unique<coordinate_simulator>(
        std::vector<std::string>{"--step", "5", "--start", "3000"});
    const std::string port = server->port();
    ASSERT_TRUE(coord.connect("127.0.0.1", port));

    record(camera_settings(camera.url(), every_frame_as_avi), 10, [&](camera_screen& screen) {
        // Nothing listens for a while: the attempts fail without a row.
        interrupt_coordinates(
            screen, [&] { server->kill_now(); }, 3000ms,
            [&] {
                server = std::make_unique<coordinate_simulator>(
                    std::vector<std::string>{"--step", "5", "--start", "90000", "--port", port});
            });
    });

    const auto lost = journal.rows_with(L"CoordServer");
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_TRUE(lost.front().error);
    const auto back = journal.rows_with(L"Сервер координат: ");
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back.front().text, L"Сервер координат: 127.0.0.1:" + wxString(port).ToStdWstring());
    EXPECT_FALSE(back.front().error);
    expect_fixes_lost_and_back(read_index(trip_folder() + "/data.idx"), 90000.0);
}

TEST_F(camera_pipeline, a_stalled_coordinate_server_gives_one_loss_and_one_return) {
    test_camera camera({"--size", "320x240"});
    coordinate_simulator server({"--step", "5", "--start", "3000"});
    ASSERT_TRUE(coord.connect("127.0.0.1", server.port()));

    record(camera_settings(camera.url(), every_frame_as_avi), 10, [&](camera_screen& screen) {
        // Attempts meanwhile connect but get no answer, each within the exchange's limit.
        interrupt_coordinates(
            screen, [&] { server.freeze(); }, 4500ms, [&] { server.thaw(); });
    });

    const auto lost = journal.rows_with(L"CoordServer");
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost.front().text, L"CoordServer wait error");
    EXPECT_TRUE(lost.front().error);
    ASSERT_EQ(journal.rows_with(L"Сервер координат: ").size(), 1u);
    // The stopped server's car did not move: its fixes go on from where they were.
    const auto index = read_index(trip_folder() + "/data.idx");
    ASSERT_GE(index.size(), 25u);
    for (size_t i = index.size() - 10; i < index.size(); ++i)
        EXPECT_GT(index[i].abscoord, 3000.0) << "frame " << i << " after the return";
}

TEST_F(camera_pipeline, frames_without_a_fix_never_start_a_file_of_their_own) {
    test_camera camera({"--size", "320x240"});
    // A new kilometre every 40 answers; every seventh answer has no fix.
    coordinate_simulator simulator({"--step", "25", "--start", "4990", "--no-fix-every", "7"});
    ASSERT_TRUE(coord.connect("127.0.0.1", simulator.port()));
    auto settings = every_frame_as_avi;
    settings.emplace_back("video_write_policy", "1 километр");
    record(camera_settings(camera.url(), settings), 130);

    const std::string folder = trip_folder();
    const auto index = read_index(folder + "/data.idx");
    ASSERT_GE(index.size(), 130u);
    // Each file holds the fixes of one kilometre, and each kilometre has one file.
    std::map<std::string, std::set<long>> kilometres_in_file;
    std::set<long> kilometres;
    size_t without_fix = 0;
    for (const auto& entry : index) {
        if (entry.abscoord == 0.0) {
            ++without_fix;
            continue;
        }
        const long km = static_cast<long>(entry.abscoord / 1000.0);
        kilometres_in_file[entry.file].insert(km);
        kilometres.insert(km);
    }
    EXPECT_GE(without_fix, index.size() / 7 - 1);
    EXPECT_GE(kilometres.size(), 4u);
    const auto videos = test_support::files_with_extension(folder, ".avi");
    EXPECT_EQ(videos.size(), kilometres.size());
    EXPECT_EQ(kilometres_in_file.size(), kilometres.size());
    for (const auto& [file, in_file] : kilometres_in_file)
        EXPECT_EQ(in_file.size(), 1u) << file;
}

TEST_F(camera_pipeline, an_index_that_cannot_be_saved_gives_one_row_naming_it) {
    test_camera camera({"--size", "320x240"});
    // A new kilometre every 20 answers: the index is saved at every new file.
    coordinate_simulator simulator({"--step", "50", "--start", "5000"});
    ASSERT_TRUE(coord.connect("127.0.0.1", simulator.port()));
    std::string index_path;
    record(
        camera_settings(camera.url(), {{"write_interval", "0"},
                                       {"write_format", "AVI"},
                                       {"codec", "MJPEG"},
                                       {"video_write_policy", "1 километр"},
                                       {"hard_subs", "0"}}),
        0, [&](camera_screen&) {
            index_path = trip_folder() + "/data.idx";
            ASSERT_TRUE(
                pump_events_until([&] { return std::filesystem::exists(index_path); }, 30s));
            // The disk refuses the index from now on: a folder stands in its place.
            std::filesystem::remove(index_path);
            std::filesystem::create_directory(index_path);
            EXPECT_TRUE(pump_events_until(
                [&] { return !journal.rows_with(L"Не удается сохранить индекс").empty(); }, 30s));
            // More new files, more failed saves, and the last save at the end fails too.
            const auto videos = test_support::files_with_extension(trip_folder(), ".avi");
            EXPECT_TRUE(pump_events_until(
                [&] {
                    return test_support::files_with_extension(trip_folder(), ".avi").size() >=
                           videos.size() + 2;
                },
                30s));
        });
    const auto rows = journal.rows_with(L"Не удается сохранить индекс");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front().text, L"Не удается сохранить индекс [" +
                                     wxString::FromUTF8(index_path).ToStdWstring() + L"]");
    EXPECT_TRUE(rows.front().error);
}

TEST_F(camera_pipeline, an_index_whose_only_save_fails_as_the_pane_closes_is_named) {
    test_camera camera({"--size", "320x240"});
    std::string index_path;
    record(camera_settings(camera.url(),
                           {{"write_interval", "0"}, {"write_format", "JPEG"}, {"hard_subs", "0"}}),
           5, [&](camera_screen&) {
               // Saved only as the pane closes, and then refused.
               index_path = trip_folder() + "/data.idx";
               std::filesystem::create_directory(index_path);
           });
    const auto rows = journal.rows_with(L"Не удается сохранить индекс [");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows.front().error);
    EXPECT_NE(rows.front().text.find(wxString::FromUTF8(index_path).ToStdWstring()),
              std::wstring::npos);
    EXPECT_GE(count_in_row(L"Записано "), 5);
}

TEST_F(camera_pipeline, password_never_reaches_the_journal_and_a_late_camera_is_picked_up) {
    // Nothing listens on the port yet: take a free one from a camera that is stopped at once.
    std::string port;
    {
        test_camera probe;
        port = probe.port();
    }
    const std::string url = "rtsp://operator:Secret42@127.0.0.1:" + port + "/cam";
    std::unique_ptr<test_camera> late;
    record(camera_settings(url,
                           {{"write_interval", "0"}, {"write_format", "PNG"}, {"hard_subs", "0"}}),
           0, [&](camera_screen& screen) {
               late = std::make_unique<test_camera>(
                   std::vector<std::string>{"--size", "320x240", "--port", port});
               EXPECT_TRUE(pump_events_until([&] { return screen.received_count() >= 5; }, 20s));
           });

    const std::wstring masked = L"rtsp://operator:***@127.0.0.1:" + wxString(port).ToStdWstring();
    EXPECT_EQ(journal.rows_with(L"Не удалось подключить камеру: " + masked).size(), 1u);
    EXPECT_EQ(journal.rows_with(L"Камера: " + masked).size(), 1u);
    EXPECT_TRUE(journal.rows_with(L"Secret42").empty());
}

TEST_F(camera_pipeline, unreachable_camera_still_gets_a_trip_folder_with_an_empty_index) {
    record(camera_settings("rtsp://127.0.0.1:1/none", {{"write_format", "JPEG"}}), 0);
    const std::string folder = trip_folder();
    EXPECT_TRUE(read_index(folder + "/data.idx").empty());
    EXPECT_TRUE(std::filesystem::exists(folder + "/data.idx"));
    EXPECT_EQ(journal.rows_with(L"Принято 0 кадров").size(), 1u);
    EXPECT_EQ(count_in_row(L"Записано "), 0);
}

TEST_F(camera_pipeline, failing_file_writer_gives_one_row_and_counts_no_frames) {
    // The file writer refuses HEVC in AVI, frame after frame.
    test_camera camera({"--size", "320x240"});
    record(camera_settings(camera.url(), {{"write_interval", "0"},
                                          {"write_format", "AVI"},
                                          {"codec", "h265"},
                                          {"hard_subs", "0"}}),
           15);

    const auto failures = journal.rows_with(L"h265");
    ASSERT_EQ(failures.size(), 1u) << "one row for the whole run of failures";
    EXPECT_TRUE(failures.front().error);
    EXPECT_EQ(count_in_row(L"Записано "), 0);
    EXPECT_GE(count_in_row(L"Принято "), 15);
    EXPECT_TRUE(read_index(trip_folder() + "/data.idx").empty());
}

TEST_F(camera_pipeline, unknown_format_and_codec_record_xvid_avi_and_say_so) {
    test_camera camera({"--size", "320x240"});
    record(camera_settings(camera.url(), {{"write_interval", "0"},
                                          {"write_format", "BMP"},
                                          {"codec", "FOO"},
                                          {"hard_subs", "0"}}),
           15);

    const auto format_rows = journal.rows_with(L"Неизвестный формат записи: BMP");
    ASSERT_EQ(format_rows.size(), 1u);
    EXPECT_TRUE(format_rows.front().error);
    EXPECT_EQ(journal.rows_with(L"Формат записи: AVI").size(), 1u);
    const auto codec_rows = journal.rows_with(L"Неизвестный кодек FOO: запись с кодеком XVID");
    ASSERT_EQ(codec_rows.size(), 1u);
    EXPECT_TRUE(codec_rows.front().error);

    const auto videos = test_support::files_with_extension(trip_folder(), ".avi");
    ASSERT_EQ(videos.size(), 1u);
    const std::string codec = test_support::run_command(
        "ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,codec_tag_string "
        "-of csv=p=0 " +
        test_support::shell_quoted(videos.front()));
    EXPECT_EQ(codec, "mpeg4,XVID\n");
    const long written = count_in_row(L"Записано ");
    EXPECT_GE(written, 15);
    EXPECT_EQ(count_video_frames(videos.front()), written);
    EXPECT_EQ(static_cast<long>(read_index(trip_folder() + "/data.idx").size()), written);
}

namespace {

// Frame `number` of a video file or stream, decoded by ffmpeg to 8-bit RGB.
// The mean colour in the middle of each of the seven bars, below the camera's own overlays.
std::vector<cv::Scalar> bar_colours(const cv::Mat& rgb) {
    std::vector<cv::Scalar> colours;
    const int bar_width = rgb.cols / 7;
    for (int bar = 0; bar < 7; ++bar)
        colours.push_back(cv::mean(rgb(cv::Rect(bar * bar_width + bar_width / 4, rgb.rows * 2 / 5,
                                                bar_width / 2, rgb.rows / 10))));
    return colours;
}

// The index's time of a record in seconds since the epoch; -1 when it does not read.
long long index_seconds(const std::string& time) {
    std::tm parts{};
    if (strptime(time.c_str(), "%c", &parts) == nullptr)
        return -1;
    parts.tm_isdst = -1;
    return static_cast<long long>(std::mktime(&parts));
}

} // namespace

TEST_F(camera_pipeline, recorded_mjpeg_keeps_the_cameras_colours_and_decodes_frame_for_frame) {
    test_camera camera({"--size", "320x240", "--pattern", "smpte"});
    record(camera_settings(camera.url(), every_frame_as_avi), 30);

    const std::string folder = trip_folder();
    const auto videos = test_support::files_with_extension(folder, ".avi");
    ASSERT_EQ(videos.size(), 1u);
    const long written = count_in_row(L"Записано ");
    EXPECT_EQ(count_video_frames(videos.front()), written);
    EXPECT_EQ(static_cast<long>(read_index(folder + "/data.idx").size()), written);
    // The camera's own picture, decoded by ffmpeg from its stream, against a recorded frame: a
    // range taken wrongly (video levels stored as JPEG levels) moves every bar by 16 or more.
    const cv::Mat recorded = decoded_by_ffmpeg(videos.front(), 20, cv::Size(320, 240));
    const cv::Mat camera_picture =
        decoded_by_ffmpeg(camera.url(), 5, cv::Size(320, 240), "-rtsp_transport tcp");
    ASSERT_FALSE(recorded.empty());
    ASSERT_FALSE(camera_picture.empty());
    const auto recorded_bars = bar_colours(recorded);
    const auto camera_bars = bar_colours(camera_picture);
    for (int bar = 0; bar < 7; ++bar)
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_NEAR(recorded_bars[bar][channel], camera_bars[bar][channel], 6.0)
                << "bar " << bar << ", channel " << channel;
}

TEST_F(camera_pipeline, a_hidden_pane_draws_no_pictures_but_counts_and_records_them) {
    test_camera camera({"--size", "320x240"});
    record(camera_settings(camera.url(), every_frame_as_avi), 10, [&](camera_screen& screen) {
        // Pictures are painted in the toolkit's paint cycle, a moment after they arrive.
        EXPECT_TRUE(pump_events_until([&] { return screen.painted_count() > 0; }, 10s));
        frame->Hide();
        test_support::pump_pending_events();
        const int painted = screen.painted_count();
        const int received = screen.received_count();
        EXPECT_TRUE(
            pump_events_until([&] { return screen.received_count() >= received + 15; }, 30s));
        EXPECT_EQ(screen.painted_count(), painted) << "nobody could see them";
        frame->Show();
        EXPECT_TRUE(pump_events_until([&] { return screen.painted_count() >= painted + 5; }, 30s));
    });
    const std::string folder = trip_folder();
    const auto videos = test_support::files_with_extension(folder, ".avi");
    ASSERT_EQ(videos.size(), 1u);
    const long written = count_in_row(L"Записано ");
    EXPECT_EQ(count_in_row(L"Принято "), written) << "every frame received was recorded";
    EXPECT_EQ(count_video_frames(videos.front()), written);
}

TEST_F(camera_pipeline, a_coordinate_server_frozen_for_ten_seconds_never_stalls_the_camera) {
    test_camera camera({"--size", "640x480"});
    coordinate_simulator server({"--step", "5", "--start", "3000"});
    ASSERT_TRUE(coord.connect("127.0.0.1", server.port()));

    record(camera_settings(camera.url(), every_frame_as_avi), 25, [&](camera_screen& screen) {
        server.freeze();
        test_support::pump_events_for(10s);
        server.thaw();
        EXPECT_TRUE(pump_events_until(
            [&] { return !journal.rows_with(L"Сервер координат: ").empty(); }, 30s));
        const int received = screen.received_count();
        EXPECT_TRUE(
            pump_events_until([&] { return screen.received_count() >= received + 25; }, 30s));
    });

    const auto lost = journal.rows_with(L"CoordServer");
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost.front().text, L"CoordServer wait error");
    EXPECT_EQ(journal.rows_with(L"Сервер координат: ").size(), 1u);

    // No frame lost: every frame received reached the file and the index.
    const std::string folder = trip_folder();
    const auto index = read_index(folder + "/data.idx");
    const long received = count_in_row(L"Принято ");
    EXPECT_EQ(count_in_row(L"Записано "), received);
    EXPECT_EQ(static_cast<long>(index.size()), received);
    const auto videos = test_support::files_with_extension(folder, ".avi");
    ASSERT_EQ(videos.size(), 1u);
    EXPECT_EQ(count_video_frames(videos.front()), received);

    // Every second of the recording, the freeze included, has frames stamped in it: the camera
    // never waited for the server. Frames stamped late would leave a second empty and crowd
    // the next.
    std::map<long long, int> per_second;
    for (const auto& entry : index) {
        const long long second = index_seconds(entry.time);
        ASSERT_GE(second, 0) << entry.time;
        ++per_second[second];
    }
    ASSERT_FALSE(per_second.empty());
    const long long first = per_second.begin()->first;
    const long long last = per_second.rbegin()->first;
    EXPECT_GE(last - first, 12) << "the recording spans the freeze";
    std::string counts;
    for (long long second = first; second <= last; ++second)
        counts += std::to_string(per_second[second]) + " ";
    for (long long second = first; second <= last; ++second) {
        EXPECT_GT(per_second[second], 0) << "second " << second - first << ": " << counts;
        // The camera sends 25 a second; a thread held for 2 s catches up with about 70 late
        // frames. A busy machine bunches a few more into a second than 25, never that many.
        EXPECT_LE(per_second[second], 60) << "second " << second - first << ": " << counts;
    }
    std::cout << "frames per second of the index: " << counts << "\n";
}

TEST_F(camera_pipeline, a_write_path_that_appears_later_is_recorded_into_from_then_on) {
    test_camera camera({"--size", "320x240"});
    // A removable disk not mounted yet: neither its mount point nor its folder is there.
    const std::string mount_point = home.path() + "/media";
    const std::string write_path = mount_point + "/disk";
    auto values = every_frame_as_avi;
    values.emplace_back("write_path", write_path);
    const auto settings = make_settings(camera_settings(camera.url(), values));
    auto* screen = new camera_screen(frame, &coord, settings.get(), boiler);
    screen->SetSize(frame->GetClientSize());

    EXPECT_TRUE(pump_events_until([&] { return screen->received_count() >= 25; }, 30s));
    // At least one more attempt has been made meanwhile, and it made no missing parent.
    test_support::pump_events_for(video_file_writer_basic::default_retry_interval + 500ms);
    EXPECT_FALSE(std::filesystem::exists(mount_point));
    EXPECT_EQ(screen->written_count(), 0);

    std::filesystem::create_directories(write_path);
    EXPECT_TRUE(pump_events_until([&] { return !journal.rows_with(L"Запись: ").empty(); }, 30s));
    const int written = screen->written_count();
    EXPECT_TRUE(pump_events_until([&] { return screen->written_count() >= written + 25; }, 30s));
    screen->Destroy();
    test_support::pump_pending_events();

    const auto failures = journal.rows_with(L"Не удается");
    ASSERT_EQ(failures.size(), 1u) << "one red row, not one per file or per save";
    EXPECT_EQ(failures.front().text.rfind(L"Не удается создать папку записи [", 0), 0u);
    EXPECT_TRUE(failures.front().error);
    const auto started = journal.rows_with(L"Запись: ");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_FALSE(started.front().error);

    const auto folders = folders_in(write_path);
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(started.front().text,
              L"Запись: " + wxString::FromUTF8(folders.front()).ToStdWstring() + L"/");
    const auto index = read_index(folders.front() + "/data.idx");
    const long recorded = count_in_row(L"Записано ");
    EXPECT_GE(recorded, 25);
    EXPECT_EQ(static_cast<long>(index.size()), recorded);
    const auto videos = test_support::files_with_extension(folders.front(), ".avi");
    ASSERT_EQ(videos.size(), 1u);
    EXPECT_EQ(count_video_frames(videos.front()), recorded);
    // Frames of the wait never reached a file, so the recording begins later than the stream.
    EXPECT_LT(recorded, count_in_row(L"Принято "));
}

TEST_F(camera_pipeline, a_copied_stream_with_b_frames_lists_every_picture_where_players_show_it) {
    // Main profile with two B-frames: each reference picture is sent before the two shown
    // ahead of it.
    test_camera camera({"--size", "320x240", "--bframes", "2"});
    coordinate_simulator simulator({"--step", "1", "--start", "5000"});
    ASSERT_TRUE(coord.connect("127.0.0.1", simulator.port()));
    record(camera_settings(camera.url(), {{"write_interval", "0"},
                                          {"write_format", "AVI"},
                                          {"codec", "h264"},
                                          {"hard_subs", "0"}}),
           60);

    const std::string folder = trip_folder();
    const auto videos = test_support::files_with_extension(folder, ".avi");
    ASSERT_EQ(videos.size(), 1u);
    const auto index = read_index(folder + "/data.idx");
    const long frames = count_video_frames(videos.front());
    EXPECT_GE(frames, 40);
    EXPECT_EQ(static_cast<long>(index.size()), frames) << "a record for every picture in the file";
    EXPECT_EQ(count_in_row(L"Записано "), frames);
    for (std::size_t i = 0; i < index.size(); ++i) {
        EXPECT_EQ(index[i].frame_in_file, static_cast<long>(i));
        // Positions are asked picture by picture as they are shown, so they grow with it.
        if (i > 0) {
            EXPECT_GT(index[i].abscoord, index[i - 1].abscoord) << "record " << i;
        }
    }
    ASSERT_GE(index.size(), 20u);
    // The trip tool's picture of a record is the one ffmpeg shows at that place in the file.
    for (const std::size_t record : {std::size_t{1}, std::size_t{7}, index.size() - 3}) {
        const std::string shot = home.path() + "/record.png";
        const std::string command = "'" + test_support::tool_path("trips/kestrel-trips") +
                                    "' --root '" + home.path() + "' frame '" +
                                    std::filesystem::path(folder).filename().string() + "' " +
                                    std::to_string(index[record].abscoord) + " -o '" + shot + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        cv::Mat tool_picture = cv::imread(shot);
        ASSERT_FALSE(tool_picture.empty());
        cv::cvtColor(tool_picture, tool_picture, cv::COLOR_BGR2RGB);
        const cv::Mat player_picture = decoded_by_ffmpeg(
            videos.front(), static_cast<int>(index[record].frame_in_file), cv::Size(320, 240));
        ASSERT_FALSE(player_picture.empty());
        cv::Mat difference;
        cv::absdiff(tool_picture, player_picture, difference);
        EXPECT_LT(cv::mean(difference)[0] + cv::mean(difference)[1] + cv::mean(difference)[2], 6.0)
            << "record " << record;
        // Its neighbours in the file differ (the ball moves, the counter counts), so a picture
        // one place off would fail above.
        const cv::Mat next_picture = decoded_by_ffmpeg(
            videos.front(), static_cast<int>(index[record].frame_in_file) + 1, cv::Size(320, 240));
        if (!next_picture.empty()) {
            cv::absdiff(tool_picture, next_picture, difference);
            EXPECT_GT(cv::norm(difference, cv::NORM_INF), 40.0) << "record " << record;
        }
    }
    // A clip up to record 12 holds the picture shown there, although the reference picture
    // after it is stored before it; the clip starts at the file's first key frame.
    const std::string clip = home.path() + "/clip.avi";
    const std::string command =
        "'" + test_support::tool_path("trips/kestrel-trips") + "' --root '" + home.path() +
        "' clip '" + std::filesystem::path(folder).filename().string() + "' " +
        std::to_string(index[3].abscoord) + " " + std::to_string(index[12].abscoord) + " -o '" +
        clip + "' > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_GE(count_video_frames(clip), 13);
    const cv::Mat in_clip = decoded_by_ffmpeg(clip, 12, cv::Size(320, 240));
    const cv::Mat in_file = decoded_by_ffmpeg(videos.front(), 12, cv::Size(320, 240));
    ASSERT_FALSE(in_clip.empty());
    ASSERT_FALSE(in_file.empty());
    cv::Mat difference;
    cv::absdiff(in_clip, in_file, difference);
    EXPECT_LT(cv::norm(difference, cv::NORM_INF), 8.0);
}
