// The main window built in-process: start-up rows, folders, menus, panes and shutdown.

#include "app/journal_files.h"
#include "app/kestrel.h"
#include "app/kestrel_frame.h"
#include "journal/log_viewer.h"
#include "settings/settings_store.h"
#include "tests/support/gui_test.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <opencv2/core/version.hpp>
#include <regex>
#include <stdexcept>
#include <string>
#include <sys/time.h>
#include <unistd.h>
#include <wx/aui/framemanager.h>
#include <wx/image.h>
#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/utils.h>

namespace fs = std::filesystem;

namespace {

const std::string row_time = R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d)";

std::string row(const std::string& colour, const std::string& message) {
    return "<tr>\n<td>" + row_time + "</td>\n<td> <font color='" + colour + "'>" + message +
           "</font></td>\n</tr>\n";
}

std::string quoted(const wxString& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text.utf8_string(), special, R"(\$&)");
}

std::string start_rows() {
    return row("blue", quoted(wxString::FromUTF8("Начало работы. Версия: 669"))) +
           row("blue", quoted(wxString("OpenCV ") + CV_VERSION)) +
           row("blue", quoted(wxGetLibraryVersionInfo().GetVersionString())) +
           row("blue", quoted(wxString::FromUTF8("Компьютер: ") + wxGetHostName() + " (" +
                              wxGetOsDescription() + ")"));
}

const std::string header = "<html>\n<table>\n<tbody>\n";

// After the start rows: the one row of the coordinate-server connection (nothing listens on
// the default port here), then perhaps the path sensor's failure, which arrives by event.
std::string position_source_rows() {
    return row("red", quoted(wxString::FromUTF8(
                          "Не удалось соединиться с сервером координат: 127.0.0.1:12500"))) +
           "(" + row("red", quoted(wxString::FromUTF8("Ошибка ДПП: ")) + "[^<]*") + ")?";
}

void set_age(const fs::path& path, std::time_t now, long seconds) {
    const timeval times[2] = {{now - seconds, 0}, {now - seconds, 0}};
    ASSERT_EQ(utimes(path.c_str(), times), 0) << path;
}

class main_window : public testing::Test {
protected:
    void TearDown() override {
        if (frame != nullptr)
            test_support::destroy_window(frame);
    }

    kestrel_frame* start() {
        frame = start_main_window();
        test_support::pump_pending_events();
        return frame;
    }

    std::string journal_text() const {
        return test_support::read_file_bytes(frame->journal_file().GetFullPath().utf8_string());
    }

    fs::path meridian() const { return fs::path(home.path()) / "Meridian5"; }

    test_support::temporary_home home;
    test_support::message_box_catcher boxes;
    kestrel_frame* frame = nullptr;
};

TEST_F(main_window, first_start_writes_the_journal_header_and_four_start_rows) {
    ASSERT_NE(start(), nullptr);

    const wxFileName& log_file = frame->journal_file();
    EXPECT_EQ(fs::path(log_file.GetPath().utf8_string()), meridian() / "log");
    const std::regex name(R"(kestrel\[\d+)" + std::to_string(getpid()) + R"(\]\.html)");
    EXPECT_TRUE(std::regex_match(log_file.GetFullName().utf8_string(), name))
        << log_file.GetFullName();

    const std::string text = journal_text();
    EXPECT_TRUE(std::regex_match(text, std::regex(header + start_rows() + position_source_rows())))
        << text;
    EXPECT_TRUE(fs::is_directory(meridian() / "config"));
    EXPECT_NE(frame->journal_view()->ToText().Find(wxString::FromUTF8("Начало работы")),
              wxNOT_FOUND);
    EXPECT_TRUE(boxes.dialogs().empty());

    test_support::destroy_window(frame);
    frame = nullptr;
    EXPECT_FALSE(fs::exists(meridian() / "config" / ".kestrel"));
    EXPECT_TRUE(fs::is_empty(meridian() / "config"));
}

TEST_F(main_window, has_its_menus_status_bar_and_journal_pane) {
    ASSERT_NE(start(), nullptr);
    EXPECT_EQ(frame->GetTitle(), wxString::FromUTF8("Обзорное видео"));
    EXPECT_EQ(frame->GetId(), 0);
    EXPECT_TRUE(frame->HasFlag(wxMAXIMIZE_BOX) && frame->IsShown());

    wxMenuBar* const bar = frame->GetMenuBar();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->GetMenuCount(), 2u);
    EXPECT_EQ(bar->GetMenuLabelText(0), wxString::FromUTF8("Файл"));
    EXPECT_EQ(bar->GetMenuLabelText(1), wxString::FromUTF8("Камеры"));
    const struct {
        size_t menu;
        int id;
        const char* label;
    } items[] = {{0, ID_VIEW, "Просмотр"},
                 {0, ID_TRIPS, "Поездки"},
                 {0, ID_SETTINGS, "Настройка"},
                 {0, ID_EXIT, "Выход"},
                 {1, ID_BOILER_CAMERA, "Котел"},
                 {1, ID_DIESEL_CAMERA, "Дизель"},
                 {1, ID_COORDINATE_SERVER, "Сервер координат"},
                 {1, ID_MARK, "Отметка"}};
    size_t position[2] = {0, 0};
    for (const auto& item : items) {
        const wxMenuItemList& list = bar->GetMenu(item.menu)->GetMenuItems();
        ASSERT_LT(position[item.menu], list.size());
        const wxMenuItem* const entry = list[position[item.menu]++];
        EXPECT_EQ(entry->GetId(), item.id);
        EXPECT_EQ(entry->GetItemLabelText(), wxString::FromUTF8(item.label));
    }
    EXPECT_EQ(bar->GetMenu(0)->GetMenuItemCount(), 4u);
    EXPECT_EQ(bar->GetMenu(1)->GetMenuItemCount(), 4u);
    const std::unique_ptr<wxAcceleratorEntry> mark_key(bar->FindItem(ID_MARK)->GetAccel());
    ASSERT_NE(mark_key, nullptr);
    EXPECT_EQ(mark_key->GetKeyCode(), WXK_F9);
    EXPECT_EQ((std::vector<int>{ID_BOILER_CAMERA, ID_DIESEL_CAMERA, ID_COORDINATE_SERVER, ID_VIEW,
                                ID_SETTINGS, ID_EXIT}),
              (std::vector<int>{1, 2, 3, 4, 5, 6}));

    EXPECT_NE(wxImage::FindHandler(wxBITMAP_TYPE_PNG), nullptr);
    EXPECT_NE(wxImage::FindHandler(wxBITMAP_TYPE_JPEG), nullptr);

    ASSERT_NE(frame->GetStatusBar(), nullptr);
    EXPECT_EQ(frame->GetStatusBar()->GetFieldsCount(), 2);

    const wxAuiPaneInfo& pane = frame->panes().GetPane(frame->journal_view());
    ASSERT_TRUE(pane.IsOk());
    EXPECT_EQ(pane.caption, wxString::FromUTF8("Журнал"));
    EXPECT_EQ(pane.dock_direction, wxAUI_DOCK_BOTTOM);
    EXPECT_EQ(frame->panes().GetAllPanes().size(), 1u);
}

TEST_F(main_window, shutdown_gives_the_standard_streams_their_buffers_back) {
    std::wstreambuf* const cout_before = std::wcout.rdbuf();
    std::wstreambuf* const cerr_before = std::wcerr.rdbuf();
    ASSERT_NE(start(), nullptr);
    EXPECT_NE(std::wcout.rdbuf(), cout_before);
    EXPECT_NE(std::wcerr.rdbuf(), cerr_before);
    test_support::destroy_window(frame);
    frame = nullptr;
    EXPECT_EQ(std::wcout.rdbuf(), cout_before);
    EXPECT_EQ(std::wcerr.rdbuf(), cerr_before);
}

TEST_F(main_window, an_impossible_settings_folder_is_reported_and_every_key_has_its_default) {
    fs::create_directories(meridian());
    std::ofstream(meridian() / "config") << "not a folder";
    test_support::log_catcher log;

    ASSERT_NE(start(), nullptr);
    const std::string folder = quoted(wxString::FromUTF8((meridian() / "config").string()));
    const std::string expected =
        header +
        row("red", quoted(wxString::FromUTF8("Не удается создать папку с файлами настройки [")) +
                       folder + "\\]") +
        start_rows() + position_source_rows();
    EXPECT_TRUE(std::regex_match(journal_text(), std::regex(expected))) << journal_text();

    for (const setting_key& key : all_settings())
        EXPECT_EQ(read_text(*frame->settings(), key.name), default_text(key)) << key.name;

    test_support::destroy_window(frame);
    frame = nullptr;
    test_support::pump_pending_events();
    // The journal row is the one report: no second one from the toolkit's own log.
    for (const auto& message : log.messages())
        EXPECT_GT(message.level, wxLOG_Warning) << message.text;
    EXPECT_TRUE(boxes.dialogs().empty()) << boxes.dialogs().front().message;
    EXPECT_EQ(test_support::read_file_bytes((meridian() / "config").string()), "not a folder");
}

TEST_F(main_window, an_impossible_journal_folder_shows_the_exception_box_and_leaves_no_window) {
    fs::create_directories(meridian());
    std::ofstream(meridian() / "log") << "not a folder";
    std::wstreambuf* const cout_before = std::wcout.rdbuf();

    EXPECT_EQ(start(), nullptr);
    ASSERT_EQ(boxes.dialogs().size(), 1u);
    EXPECT_EQ(boxes.dialogs()[0].caption, "C++ exception");
    EXPECT_EQ(boxes.dialogs()[0].message,
              wxString::FromUTF8("Не удается создать папку с файлами журналов [") +
                  wxString::FromUTF8((meridian() / "log").string()) + "]");
    EXPECT_TRUE(test_support::pump_events_until([] { return wxTopLevelWindows.empty(); }));
    EXPECT_EQ(std::wcout.rdbuf(), cout_before);
    EXPECT_FALSE(fs::exists(meridian() / "config"));
}

TEST_F(main_window, text_settings_are_read_as_written) {
    fs::create_directories(meridian() / "config");
    std::ofstream(meridian() / "config" / ".kestrel")
        << "front_camera_rtsp_address=rtsp://operator:pa$HOME$$@10.0.0.5/x\n"
           "video_write_policy=Перегон\n"
           "write_interval=25\n";
    ASSERT_NE(start(), nullptr);
    EXPECT_EQ(read_text(*frame->settings(), "front_camera_rtsp_address"),
              "rtsp://operator:pa$HOME$$@10.0.0.5/x");
    EXPECT_EQ(read_text(*frame->settings(), "video_write_policy"), wxString::FromUTF8("Перегон"));
    EXPECT_EQ(read_integer(*frame->settings(), "write_interval"), 25);
}

TEST_F(main_window, a_byte_that_is_not_text_costs_one_key_and_is_named_in_one_row) {
    // All 19 keys, each unlike its default; one invalid byte in the font's line.
    const std::vector<std::pair<std::string, std::string>> stored = {
        {"front_camera_rtsp_address", "rtsp://10.0.0.5/a"},
        {"back_camera_rtsp_address", "rtsp://10.0.0.6/b"},
        {"write_path", "/media/Записи"},
        {"write_format", "AVI"},
        {"codec", "MJPEG"},
        {"write_interval", "25"},
        {"image_file_name_format", "%frame"},
        {"video_write_policy", "Перегон"},
        {"show_subs", "0"},
        {"hard_subs", "0"},
        {"subs_color", "#FFFF00"},
        {"subs_font", "Sans \xFF Bold 14"},
        {"subs_position", "1"},
        {"format_subs", "%km"},
        {"coordinate_server_address", "127.0.0.1"},
        {"coordinate_server_port", "1"},
        {"front_coordinate_offset", "1.5"},
        {"back_coordinate_offset", "-2.5"},
        {"dpp_port", "/dev/kestrel-test-no-such-port"}};
    std::string text;
    for (const auto& [name, value] : stored)
        text += name + "=" + value + "\n";
    const fs::path file = meridian() / "config" / ".kestrel";
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;

    ASSERT_NE(start(), nullptr);
    for (const auto& [name, value] : stored)
        if (name != "subs_font") {
            EXPECT_EQ(read_text(*frame->settings(), name), wxString::FromUTF8(value)) << name;
        }
    EXPECT_EQ(read_text(*frame->settings(), "subs_font"), "");
    const std::string expected =
        header +
        row("red", quoted(wxString::FromUTF8("Неверное значение настройки subs_font в файле ") +
                          wxString::FromUTF8(file.string()))) +
        start_rows() +
        row("red", quoted(wxString::FromUTF8(
                       "Не удалось соединиться с сервером координат: 127.0.0.1:1"))) +
        "(" + row("red", quoted(wxString::FromUTF8("Ошибка ДПП: ")) + "[^<]*") + ")?";
    EXPECT_TRUE(std::regex_match(journal_text(), std::regex(expected))) << journal_text();

    // Nothing was confirmed: the file stays as the operator left it.
    test_support::destroy_window(frame);
    frame = nullptr;
    EXPECT_EQ(test_support::read_file_bytes(file.string()), text);
}

TEST_F(main_window, start_up_removes_week_old_journals_only) {
    const fs::path log = meridian() / "log";
    fs::create_directories(log);
    const std::time_t now = std::time(nullptr);
    std::ofstream(log / "kestrel[100].html") << "old";
    std::ofstream(log / "kestrel[200].html") << "recent";
    std::ofstream(log / "notes.txt") << "old";
    set_age(log / "kestrel[100].html", now, 8 * 24 * 3600);
    set_age(log / "kestrel[200].html", now, 6 * 24 * 3600);
    set_age(log / "notes.txt", now, 30 * 24 * 3600);

    ASSERT_NE(start(), nullptr);
    EXPECT_FALSE(fs::exists(log / "kestrel[100].html"));
    EXPECT_TRUE(fs::exists(log / "kestrel[200].html"));
    EXPECT_TRUE(fs::exists(log / "notes.txt"));
    EXPECT_TRUE(fs::exists(frame->journal_file().GetFullPath().utf8_string()));
}

TEST(journal_files, exactly_seven_days_survive_and_only_matching_files_go) {
    test_support::temporary_home home;
    const fs::path folder = home.path();
    const std::time_t now = 1'800'000'000;
    const long week = 7 * 24 * 3600;
    fs::create_directories(folder / "kestrel[3].html");
    fs::create_directories(folder / "sub");
    for (const char* name : {"kestrel[1].html", "kestrel[2].html", "kestrel[4].html.bak",
                             "other.html", "sub/kestrel[5].html"})
        std::ofstream(folder / name) << "x";
    set_age(folder / "kestrel[1].html", now, week);
    for (const char* name : {"kestrel[2].html", "kestrel[3].html", "kestrel[4].html.bak",
                             "other.html", "sub/kestrel[5].html"})
        set_age(folder / name, now, week + 1);

    remove_old_journals(wxString::FromUTF8(folder.string()), "kestrel[*].html", now);

    EXPECT_TRUE(fs::exists(folder / "kestrel[1].html"));
    EXPECT_FALSE(fs::exists(folder / "kestrel[2].html"));
    EXPECT_TRUE(fs::is_directory(folder / "kestrel[3].html"));
    EXPECT_TRUE(fs::exists(folder / "kestrel[4].html.bak"));
    EXPECT_TRUE(fs::exists(folder / "other.html"));
    EXPECT_TRUE(fs::exists(folder / "sub/kestrel[5].html"));
}

TEST(journal_files, the_name_carries_time_and_process_id) {
    EXPECT_EQ(journal_file_name("/x/log", 1'700'000'000, 4321).GetFullPath(),
              "/x/log/kestrel[17000000004321].html");
    EXPECT_NE(journal_file_name("/x/log", 1'700'000'000, 4321).GetFullName(),
              journal_file_name("/x/log", 1'700'000'000, 4322).GetFullName());
}

TEST(escaped_exceptions, a_standard_exception_is_shown_and_the_loop_goes_on) {
    test_support::message_box_catcher boxes;
    bool goes_on = false;
    try {
        throw std::runtime_error(u8"Сбой записи");
    } catch (...) {
        goes_on = report_escaped_exception();
    }
    EXPECT_TRUE(goes_on);
    ASSERT_EQ(boxes.dialogs().size(), 1u);
    EXPECT_EQ(boxes.dialogs()[0].caption, "C++ exception");
    EXPECT_EQ(boxes.dialogs()[0].message, wxString::FromUTF8("Сбой записи"));
}

TEST(escaped_exceptions, any_other_exception_ends_the_loop) {
    test_support::message_box_catcher boxes;
    bool goes_on = true;
    try {
        throw 42;
    } catch (...) {
        goes_on = report_escaped_exception();
    }
    EXPECT_FALSE(goes_on);
    ASSERT_EQ(boxes.dialogs().size(), 1u);
    EXPECT_EQ(boxes.dialogs()[0].caption, wxString::FromUTF8("Неизвестное исключение."));
    EXPECT_EQ(boxes.dialogs()[0].message, wxString::FromUTF8("Программа будет завершена."));
}

} // namespace
