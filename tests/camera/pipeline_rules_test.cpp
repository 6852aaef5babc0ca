#include "camera/frame_item.h"
#include "camera/pipeline_rules.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

namespace {

std::vector<double> selected(long interval, const std::vector<double>& coordinates) {
    write_step_selector selector(interval);
    std::vector<double> chosen;
    for (const double abs : coordinates)
        if (selector.select(abs))
            chosen.push_back(abs);
    return chosen;
}

exchange_result answer(exchange_result::outcome status) {
    exchange_result result;
    result.status = status;
    result.fix.abs = 42.5;
    result.fix.dir = "123456";
    return result;
}

} // namespace

TEST(write_step, chooses_a_frame_every_step_measured_from_the_last_chosen) {
    EXPECT_EQ(selected(10, {1000.0, 1004.0, 1010.0, 1019.9, 1020.0}),
              (std::vector<double>{1000.0, 1010.0, 1020.0}));
    EXPECT_EQ(selected(10, {5.0, 9.9, 10.0}), (std::vector<double>{10.0}));
    // Going back counts as travel too.
    EXPECT_EQ(selected(10, {1000.0, 995.0, 990.0}), (std::vector<double>{1000.0, 990.0}));
}

TEST(write_step, step_of_zero_or_less_chooses_every_frame_fix_or_not) {
    EXPECT_EQ(selected(0, {0.0, 0.0, 3.0, 3.0}).size(), 4u);
    EXPECT_EQ(selected(-5, {0.0, 1.0}).size(), 2u);
}

TEST(frame_numbering, no_fix_frames_carry_the_number_of_the_next_fixed_frame) {
    using outcome = exchange_result::outcome;
    frame_numbering numbering;
    std::vector<int32_t> numbers;
    for (const auto status :
         {outcome::fix, outcome::no_fix, outcome::fix, outcome::not_connected, outcome::fix})
        numbers.push_back(numbering.position_for(answer(status)).frame);
    EXPECT_EQ(numbers, (std::vector<int32_t>{0, 1, 1, 2, 2}));

    const TrackPosition fixed = numbering.position_for(answer(outcome::fix));
    EXPECT_EQ(fixed.abs, 42.5);
    EXPECT_EQ(fixed.dir, "123456");
    EXPECT_TRUE(fixed.has_fix);
    const TrackPosition unfixed = numbering.position_for(answer(outcome::no_fix));
    EXPECT_EQ(unfixed.abs, 0.0);
    EXPECT_EQ(unfixed.dir, "000000");
    EXPECT_FALSE(unfixed.has_fix);
}

TEST(queue_budget, drops_what_would_pass_the_limit_and_reports_each_episode_once) {
    queue_budget budget(100);
    EXPECT_TRUE(budget.admit(60));
    EXPECT_TRUE(budget.admit(40));
    EXPECT_FALSE(budget.admit(1));
    EXPECT_FALSE(budget.admit(30));
    EXPECT_EQ(budget.take_finished_drops(), 0) << "the episode is still going on";
    budget.release(60);
    EXPECT_EQ(budget.queued_bytes(), 40u);
    EXPECT_TRUE(budget.admit(30));
    EXPECT_EQ(budget.take_finished_drops(), 2);
    EXPECT_EQ(budget.take_finished_drops(), 0);

    EXPECT_FALSE(budget.admit(1000)) << "a picture larger than the whole budget";
    EXPECT_EQ(budget.take_finished_drops(true), 1) << "a stop ends the episode";
}

TEST(queue_budget,
     a_writer_may_stall_ten_seconds_behind_a_1080p_camera_and_no_more_than_a_gibibyte) {
    // What the camera thread queues: the decoder's own 4:2:0 picture, counted by the buffers
    // it holds.
    frame_item item;
    item.picture =
        media::video_frame::from_rgb(cv::Mat(1080, 1920, CV_8UC3, cv::Scalar(40, 90, 160)));
    ASSERT_GE(item.bytes(), std::size_t{1920 * 1080 * 3 / 2}) << "every plane counts";
    queue_budget budget(frame_queue_limit);
    int admitted = 0;
    while (budget.admit(item.bytes()))
        ++admitted;
    EXPECT_GE(admitted, 10 * 25) << "ten seconds of a 25 fps camera wait for a slow disk";
    EXPECT_LE(budget.queued_bytes(), std::size_t{1} << 30) << "the car's memory is bounded";
}

TEST(url_masking, hides_only_the_password) {
    EXPECT_EQ(mask_url_password("rtsp://admin:secret@10.0.0.5:554/channel1"),
              "rtsp://admin:***@10.0.0.5:554/channel1");
    EXPECT_EQ(mask_url_password("rtsp://admin:p@ss/w:rd@10.0.0.5/x"),
              "rtsp://admin:***@10.0.0.5/x");
    EXPECT_EQ(mask_url_password("rtsp://10.0.0.5:554/channel1"), "rtsp://10.0.0.5:554/channel1");
    EXPECT_EQ(mask_url_password("rtsp://admin@10.0.0.5/x"), "rtsp://admin@10.0.0.5/x");
    EXPECT_EQ(mask_url_password(""), "");
}

TEST(journal_rows, use_the_masked_url_and_never_divide_by_zero) {
    const std::string url = "rtsp://u:topsecret@127.0.0.1:8554/cam";
    EXPECT_EQ(
        camera_opened_row(url, 25.0, 875967080.0, 1920.0, 1080.0),
        wxString::FromUTF8("Камера: rtsp://u:***@127.0.0.1:8554/cam fps: 25 codec: 875967080 size: "
                           "1920x1080"));
    EXPECT_EQ(camera_failed_row(url),
              wxString::FromUTF8("Не удалось подключить камеру: rtsp://u:***@127.0.0.1:8554/cam"));
    EXPECT_EQ(camera_lost_row(url),
              wxString::FromUTF8("Потеряна связь с камерой: rtsp://u:***@127.0.0.1:8554/cam"));
    EXPECT_EQ(frames_received_row(1500, 60),
              wxString::FromUTF8("Принято 1500 кадров за 60 c, [25 fps]"));
    EXPECT_EQ(frames_received_row(12, 0), wxString::FromUTF8("Принято 12 кадров за 0 c, [0 fps]"));
    EXPECT_EQ(frames_written_row(7), wxString::FromUTF8("Записано 7 кадров."));
}

TEST(subtitle_place, top_or_ten_pixels_above_the_bottom) {
    EXPECT_EQ(subtitle_top(0, 480, 16), 10);
    EXPECT_EQ(subtitle_top(1, 480, 16), 454);
    EXPECT_EQ(subtitle_top(7, 480, 16), 454);
}

TEST(stream_copy, only_for_every_frame_in_h264_avi_without_burned_subtitles) {
    EXPECT_TRUE(copies_camera_stream(false, 0, "AVI", "h264"));
    EXPECT_TRUE(copies_camera_stream(false, 0, "avi", "H264"));
    EXPECT_FALSE(copies_camera_stream(true, 0, "AVI", "h264")) << "subtitle burned in";
    EXPECT_FALSE(copies_camera_stream(false, 10, "AVI", "h264")) << "a write step";
    EXPECT_FALSE(copies_camera_stream(false, 0, "AVI", "MJPEG"));
    EXPECT_FALSE(copies_camera_stream(false, 0, "JPEG", "h264")) << "stills";
}
