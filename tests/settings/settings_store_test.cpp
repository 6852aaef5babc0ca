// The settings key table and its typed reads over a real settings file.

#include "settings/settings_store.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <wx/colour.h>
#include <wx/fileconf.h>
#include <wx/init.h>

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

    wxConfigBase& open() {
        store = std::make_unique<wxFileConfig>(wxString(), wxString(),
                                               wxString::FromUTF8(path.string()), wxString(),
                                               wxCONFIG_USE_LOCAL_FILE, wxConvUTF8);
        store->SetExpandEnvVars(false);
        return *store;
    }

    fs::path folder;
    fs::path path;
    std::unique_ptr<wxFileConfig> store;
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
