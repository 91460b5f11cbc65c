#pragma once
// The parameters of one meeting room as the web service answers them (room-parameter request):
// feature switches, media settings, room type, data encryption and the network sampling
// values. A plain value record; the room profile keeps one copy and applies it to the engine.
#include <QMetaType>
#include <QString>

struct ParamInfo
{
    struct NetworkData
    {
        int sampling_time = 0;      // seconds between network samples
        int sampling_count = 0;     // samples per check
        int loss_scale = 0;         // percent
        int signal_level = 0;       // highest level that counts as bad
        int packet_loss_ratio = 0;  // loss figure of the lowest level
    };

    int ret = -1;  // a record that no answer filled counts as a failure
    QString msg;

    bool is_auto_record = false;
    bool have_dicom = false;
    bool force_used = false;
    bool only_host_desktop_share = false;
    bool only_host_invite_device = false;
    bool is_have_password = false;
    bool is_lock = false;
    bool network_status = false;
    bool is_cloud_record = false;
    bool is_white_board = false;
    bool is_host_video_on = false;
    bool is_host_audio_on = false;
    bool is_user_video_on = false;
    bool is_user_audio_on = false;
    bool is_meeting_code_on = true;
    bool is_host_invite_device_on = true;
    bool is_user_invite_device_on = false;
    bool is_host_phone_call_on = false;
    bool is_user_phone_call_on = false;
    bool is_host_desktop_share_on = true;
    bool is_user_desktop_share_on = false;
    bool is_have_chat = true;
    bool is_have_inviting = true;
    bool is_host_have_liver = true;
    bool is_user_have_liver = false;
    bool is_host_white_board_on = true;
    bool is_user_white_board_on = false;
    bool is_show_text = false;
    bool force_use_site_params = false;
    bool is_remote_control_on = false;
    bool is_auto_avc_mode = false;
    bool is_simulcast_on = false;
    // Never in an answer: the room profile's own setting, kept with the record so that the
    // local bitrates survive a new room's parameters.
    bool use_local_bitrate = false;

    QString video_codec;
    QString audio_codec;
    QString resolution;  // "1280*720"
    QString videoquality_gallery;
    QString videoquality_center;
    QString videoquality_thumbnail;
    QString record_kind;
    QString join_password;  // the meeting password the service accepted, set by the join page

    int frame_rate = 0;
    int max_bandwidth = 0;  // kbps
    int min_bandwidth = 0;  // kbps
    int singlescreen_maxuser_gallery = 0;
    int room_type = 0;
    int data_encrypt_type = 0;

    NetworkData network_data;
};

Q_DECLARE_METATYPE(ParamInfo)

// Rows and columns of one gallery page of the video wall, from the last complete parameter
// answer; 0 until then.
extern int galleryGridRows;
extern int galleryGridColumns;

// Fills the record from the answer of the room-parameter request; false with an error text when
// the answer lacks a key or holds one of the wrong type.
bool parseParamInfo(QString body, ParamInfo* info, QString* error);
