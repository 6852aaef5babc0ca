// The settings key table and its typed reads over a real settings file.

#include "settings/car_settings.h"
#include "settings/settings_file_store.h"
#include "settings/settings_store.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <wx/colour.h>
#include <wx/fileconf.h>
#include <wx/init.h>
#include <wx/utils.h>

namespace fs = std::filesystem;

namespace {

// A settings file in a fresh folder, opened the way the main window opens it.
class settings_file : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kestrel-settings-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        path = folder / ".kestrel";
    }

    void TearDown() override {
        store.reset();
        fs::remove_all(folder);
    }

    void write(const std::string& utf8_text) { std::ofstream(path, std::ios::binary) << utf8_text; }

    settings_file_store& open() {
        store = std::make_unique<settings_file_store>(wxString::FromUTF8(path.string()));
        return *store;
    }

    std::string file_text() const {
        std::ifstream file(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    fs::path folder;
    fs::path path;
    std::unique_ptr<settings_file_store> store;
};

TEST_F(settings_file, odd_values_read_back_as_the_table_says) {
    write("write_format=png\n"
          "write_interval=abc\n"
          "codec=VP9\n"
          "subs_font=\n"
          "subs_position=bottom\n"
          "show_subs=0\n"
          "hard_subs=yes please\n"
          "front_coordinate_offset=2.5\n"
          "back_coordinate_offset=2,5\n"
          "video_write_policy=10 километров\n"
          "coordinate_server_port= 12600 \n");
    const wxConfigBase& config = open();

    // Choice labels are kept as written: only the writer decides what "png" means (video).
    EXPECT_EQ(read_text(config, "write_format"), "png");
    EXPECT_EQ(read_text(config, "codec"), "VP9");
    EXPECT_EQ(read_text(config, "video_write_policy"), wxString::FromUTF8("10 километров"));
    EXPECT_EQ(read_integer(config, "write_interval"), 10);
    EXPECT_EQ(read_text(config, "subs_font"), "");
    EXPECT_EQ(read_integer(config, "subs_position"), 0);
    EXPECT_FALSE(read_boolean(config, "show_subs"));
    EXPECT_TRUE(read_boolean(config, "hard_subs"));
    EXPECT_DOUBLE_EQ(read_floating(config, "front_coordinate_offset"), 2.5);
    EXPECT_DOUBLE_EQ(read_floating(config, "back_coordinate_offset"), 0.0);
    EXPECT_EQ(read_integer(config, "coordinate_server_port"), 12600);
}

TEST_F(settings_file, a_missing_file_gives_every_default) {
    const char* const home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    const wxConfigBase& config = open();
    EXPECT_EQ(read_text(config, "front_camera_rtsp_address"), default_camera_url);
    EXPECT_EQ(read_text(config, "back_camera_rtsp_address"), default_camera_url);
    EXPECT_EQ(read_text(config, "write_path"), wxString::FromUTF8(home));
    EXPECT_EQ(read_text(config, "write_format"), "PNG");
    EXPECT_EQ(read_text(config, "codec"), "XVID");
    EXPECT_EQ(read_integer(config, "write_interval"), 10);
    EXPECT_EQ(read_text(config, "image_file_name_format"), "%frame_%dir-%way_%km-%m");
    EXPECT_EQ(read_text(config, "video_write_policy"), wxString::FromUTF8("Вся поездка"));
    EXPECT_TRUE(read_boolean(config, "show_subs"));
    EXPECT_TRUE(read_boolean(config, "hard_subs"));
    EXPECT_EQ(read_text(config, "format_subs"), "%dir-%way %km:%m [%peregon]");
    EXPECT_EQ(read_text(config, "subs_color"), "#0000FF");
    EXPECT_EQ(read_text(config, "subs_font"), "");
    EXPECT_EQ(read_integer(config, "subs_position"), 0);
    EXPECT_EQ(read_text(config, "coordinate_server_address"), "127.0.0.1");
    EXPECT_EQ(read_text(config, "coordinate_server_port"), "12500");
    EXPECT_DOUBLE_EQ(read_floating(config, "front_coordinate_offset"), 0.0);
    EXPECT_DOUBLE_EQ(read_floating(config, "back_coordinate_offset"), 0.0);
    EXPECT_EQ(read_text(config, "dpp_port"), "COM1");
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(settings_file, written_values_come_back_exactly) {
    const wxString url = wxString::FromUTF8("  rtsp://камера:p=a#s;s\\word@10.0.0.7/ch 1 \"q\"  ");
    {
        wxConfigBase& config = open();
        config.Write("front_camera_rtsp_address", url);
        config.Write("video_write_policy", wxString::FromUTF8("Перегон"));
        config.Write("show_subs", false);
        config.Write("subs_position", 1);
        config.Write("write_interval", "-5");
        config.Write("subs_color", wxColour(0, 0, 255).GetAsString(wxC2S_CSS_SYNTAX));
        config.Flush(false);
        store.reset();
    }
    EXPECT_NE(std::ifstream(path).peek(), std::ifstream::traits_type::eof());
    const wxConfigBase& config = open();
    EXPECT_EQ(read_text(config, "front_camera_rtsp_address"), url);
    EXPECT_EQ(read_text(config, "video_write_policy"), wxString::FromUTF8("Перегон"));
    EXPECT_FALSE(read_boolean(config, "show_subs"));
    EXPECT_EQ(read_integer(config, "subs_position"), 1);
    EXPECT_EQ(read_integer(config, "write_interval"), -5);
    EXPECT_EQ(wxColour(read_text(config, "subs_color")),
              wxColour(default_text(find_setting("subs_color"))));
}

TEST_F(settings_file, car_keys_outside_the_dialog_survive_its_writes_and_have_defaults) {
    write("car_name=  Вагон-7 \nretention_free_mb=4096\nwrite_interval=10\n");
    {
        wxConfigBase& config = open();
        EXPECT_EQ(read_car_name(config), wxString::FromUTF8("Вагон-7"));
        EXPECT_EQ(read_retention_free_bytes(config, 1000ull << 30), 4096ull << 20);
        // A confirmed settings dialog writes its keys and the file is saved.
        config.Write("write_interval", 20);
        config.Flush(false);
        store.reset();
    }
    const wxConfigBase& config = open();
    EXPECT_EQ(read_car_name(config), wxString::FromUTF8("Вагон-7"));
    EXPECT_EQ(read_integer(config, "write_interval"), 20);

    write("retention_free_mb=lots\ncar_name=\n");
    const wxConfigBase& defaults = open();
    EXPECT_EQ(read_car_name(defaults), wxGetHostName());
    // 5 % of a 1 TB disk, and 2 GB on a 10 GB one.
    EXPECT_EQ(read_retention_free_bytes(defaults, 1000ull << 30), 50ull << 30);
    EXPECT_EQ(read_retention_free_bytes(defaults, 10ull << 30), 2ull << 30);
}

// Every key with a value unlike its default, as the settings dialog would store it.
const std::vector<std::pair<std::string, std::string>> stored_values = {
    {"front_camera_rtsp_address", "rtsp://10.0.0.5/Котел"},
    {"back_camera_rtsp_address", "rtsp://10.0.0.6/Дизель"},
    {"write_path", "/media/Записи"},
    {"write_format", "AVI"},
    {"codec", "MJPEG"},
    {"write_interval", "25"},
    {"image_file_name_format", "%frame_%km"},
    {"video_write_policy", "1 километр"},
    {"show_subs", "0"},
    {"hard_subs", "0"},
    {"subs_color", "rgb(255, 255, 0)"},
    {"subs_font", "Sans Bold 14"},
    {"subs_position", "1"},
    {"format_subs", "%km:%m"},
    {"coordinate_server_address", "10.0.0.9"},
    {"coordinate_server_port", "12600"},
    {"front_coordinate_offset", "1.5"},
    {"back_coordinate_offset", "-2.5"},
    {"dpp_port", "/dev/ttyUSB0"},
};

TEST_F(settings_file, a_value_that_is_not_text_costs_its_key_only_and_is_named) {
    std::string text;
    for (const auto& [name, value] : stored_values)
        text += name + "=" + (name == "subs_font" ? "Sans \xFF Bold 14" : value) + "\n";
    // A stray byte in a line of its own, with no key, is named by what it holds.
    text += "\xFE\xFF\n";
    write(text);
    {
        settings_file_store& config = open();
        EXPECT_EQ(config.unreadable_keys(), (std::vector<wxString>{"subs_font", "\\376\\377"}));
        EXPECT_EQ(read_text(config, "subs_font"), "");
        for (const auto& [name, value] : stored_values)
            if (name != "subs_font") {
                EXPECT_EQ(read_text(config, name), wxString::FromUTF8(value)) << name;
            }
        EXPECT_EQ(read_integer(config, "write_interval"), 25);
        EXPECT_DOUBLE_EQ(read_floating(config, "back_coordinate_offset"), -2.5);
        EXPECT_TRUE(config.Flush(false));
        store.reset();
    }
    // Read, flushed without a change and closed: the file is as it was, bad byte and all.
    EXPECT_EQ(file_text(), text);

    // Confirmed in the dialog: the file is written anew, every line of it text again.
    settings_file_store& config = open();
    config.Write("subs_font", "Serif 12");
    ASSERT_TRUE(config.Flush(false));
    store.reset();
    const std::string written = file_text();
    EXPECT_FALSE(wxString::FromUTF8(written.data(), written.size()).empty());
    const settings_file_store& again = open();
    EXPECT_TRUE(again.unreadable_keys().empty());
    EXPECT_EQ(read_text(again, "subs_font"), "Serif 12");
    EXPECT_EQ(read_text(again, "front_camera_rtsp_address"),
              wxString::FromUTF8("rtsp://10.0.0.5/Котел"));
}

TEST_F(settings_file, windows_line_ends_and_a_last_line_without_one_are_read) {
    write("write_interval=30\r\ncodec=DIVX\r\nsubs_font=\x80\r\ndpp_port=COM3");
    const settings_file_store& config = open();
    EXPECT_EQ(read_integer(config, "write_interval"), 30);
    EXPECT_EQ(read_text(config, "codec"), "DIVX");
    EXPECT_EQ(read_text(config, "dpp_port"), "COM3");
    EXPECT_EQ(config.unreadable_keys(), std::vector<wxString>{"subs_font"});
}

TEST(settings_table, names_are_unique_and_defaults_are_among_the_choices) {
    std::set<std::string> names;
    for (const setting_key& key : all_settings()) {
        EXPECT_TRUE(names.insert(key.name).second) << key.name;
        EXPECT_EQ(&find_setting(key.name), &key);
        if (key.form == setting_form::choice_label) {
            bool found = false;
            for (const char* choice : key.choices)
                found |= default_text(key) == wxString::FromUTF8(choice);
            EXPECT_TRUE(found) << key.name;
        }
        if (key.form == setting_form::choice_value) {
            long value = -1;
            ASSERT_TRUE(default_text(key).ToLong(&value)) << key.name;
            EXPECT_LT(value, static_cast<long>(key.choices.size())) << key.name;
        }
    }
    EXPECT_EQ(names.size(), 19u);
    EXPECT_THROW(find_setting("no_such_key"), std::invalid_argument);
}

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    wxInitializer toolkit;
    if (!toolkit.IsOk())
        return 2;
    return RUN_ALL_TESTS();
}
