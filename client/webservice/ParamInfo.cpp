#include "ParamInfo.h"

#include <cmath>

#include "JsonFields.h"
#include "LogLine.h"

using jsonfields::Mode;
using jsonfields::Read;
using jsonfields::Reader;

int galleryGridRows = 0;
int galleryGridColumns = 0;

namespace {

struct FlagKey {
    const char* key;
    bool ParamInfo::*field;
};

const FlagKey kRequiredFlags[] = {
    {"force_used", &ParamInfo::force_used},
    {"only_host_desktop_share", &ParamInfo::only_host_desktop_share},
    {"only_host_invite_device", &ParamInfo::only_host_invite_device},
    {"is_lock", &ParamInfo::is_lock},
    {"is_have_password", &ParamInfo::is_have_password},
    {"is_auto_record", &ParamInfo::is_auto_record},
    {"have_dicom", &ParamInfo::have_dicom},
};

const FlagKey kOptionalFlags[] = {
    {"is_cloud_record", &ParamInfo::is_cloud_record},
    {"is_white_board", &ParamInfo::is_white_board},
    {"is_host_white_board_on", &ParamInfo::is_host_white_board_on},
    {"is_user_white_board_on", &ParamInfo::is_user_white_board_on},
    {"is_host_audio_on", &ParamInfo::is_host_audio_on},
    {"is_host_video_on", &ParamInfo::is_host_video_on},
    {"is_user_audio_on", &ParamInfo::is_user_audio_on},
    {"is_user_video_on", &ParamInfo::is_user_video_on},
    {"is_meeting_code_on", &ParamInfo::is_meeting_code_on},
    {"is_host_invite_device_on", &ParamInfo::is_host_invite_device_on},
    {"is_user_invite_device_on", &ParamInfo::is_user_invite_device_on},
    {"is_host_desktop_share_on", &ParamInfo::is_host_desktop_share_on},
    {"is_user_desktop_share_on", &ParamInfo::is_user_desktop_share_on},
    {"is_have_chat", &ParamInfo::is_have_chat},
    {"is_have_inviting", &ParamInfo::is_have_inviting},
    {"is_host_have_liver", &ParamInfo::is_host_have_liver},
    {"is_user_have_liver", &ParamInfo::is_user_have_liver},
    {"is_host_phone_call_on", &ParamInfo::is_host_phone_call_on},
    {"is_user_phone_call_on", &ParamInfo::is_user_phone_call_on},
    {"force_use_site_params", &ParamInfo::force_use_site_params},
    {"is_remote_control_on", &ParamInfo::is_remote_control_on},
    {"is_auto_avc_mode", &ParamInfo::is_auto_avc_mode},
};

struct TextKey {
    const char* key;
    QString ParamInfo::*field;
};

const TextKey kTexts[] = {
    {"audio_codec", &ParamInfo::audio_codec},
    {"record_kind", &ParamInfo::record_kind},
    {"resolution", &ParamInfo::resolution},
    {"videoquality_center", &ParamInfo::videoquality_center},
    {"videoquality_gallery", &ParamInfo::videoquality_gallery},
    {"videoquality_thumbnail", &ParamInfo::videoquality_thumbnail},
    {"video_codec", &ParamInfo::video_codec},
};

struct IntKey {
    const char* key;
    int ParamInfo::*field;
};

const IntKey kInts[] = {
    {"max_bandwidth", &ParamInfo::max_bandwidth},
    {"min_bandwidth", &ParamInfo::min_bandwidth},
    {"singlescreen_maxuser_gallery", &ParamInfo::singlescreen_maxuser_gallery},
    {"frame_rate", &ParamInfo::frame_rate},
    {"room_type", &ParamInfo::room_type},
    {"data_encrypt_type", &ParamInfo::data_encrypt_type},
};

// Side of the square gallery that holds this many users; a count below one gives an empty grid
// rather than the square root of a negative number.
int gridSide(int users)
{
    if (users <= 0)
        return 0;
    return static_cast<int>(std::sqrt(static_cast<double>(users)));
}

}  // namespace

bool parseParamInfo(QString body, ParamInfo* info, QString* error)
{
    Json::Value root;
    if (!jsonfields::parseObject(body, root))
        return true;
    Reader r(root, error);
    READ_OR_FAIL(r.integer("ret", Mode::Required, info->ret));
    READ_OR_FAIL(r.text("msg", Mode::Required, info->msg));
    if (info->ret != 0)
        return true;
    Json::Value data;
    READ_OR_FAIL(r.requiredChild("data", data, QStringLiteral("获取参数，解析字段data失败")));
    Reader d(data, error);
    for (const FlagKey& k : kRequiredFlags)
        READ_OR_FAIL(d.boolean(k.key, Mode::Required, info->*k.field));
    const Read simulcast = d.boolean("is_simulcast_on", Mode::Optional, info->is_simulcast_on);
    if (simulcast == Read::Failed)
        return false;
    if (simulcast == Read::Absent)
        (logline::begin("CWorkflow::HandleGetParamInfo", 216) << "]\n") << "not support \"is_simulcast_on\" in the rest api.";
    for (const FlagKey& k : kOptionalFlags)
        READ_OR_FAIL(d.boolean(k.key, Mode::Optional, info->*k.field));
    for (const TextKey& k : kTexts)
        READ_OR_FAIL(d.text(k.key, Mode::Required, info->*k.field));
    for (const IntKey& k : kInts)
        READ_OR_FAIL(d.integer(k.key, Mode::Required, info->*k.field));
    READ_OR_FAIL(d.boolean("network_status", Mode::Optional, info->network_status));
    READ_OR_FAIL(d.boolean("is_show_text", Mode::Optional, info->is_show_text));
    if (info->network_status) {
        Json::Value network;
        READ_OR_FAIL(d.child("network_data", Mode::Optional, network));
        Reader n(network, error);
        READ_OR_FAIL(n.integer("sampling_time", Mode::Optional, info->network_data.sampling_time));
        READ_OR_FAIL(n.integer("sampling_count", Mode::Optional, info->network_data.sampling_count));
        READ_OR_FAIL(n.integer("loss_scale", Mode::Optional, info->network_data.loss_scale));
        READ_OR_FAIL(n.integer("signal_level", Mode::Optional, info->network_data.signal_level));
        READ_OR_FAIL(n.integer("packet_loss_ratio", Mode::Optional, info->network_data.packet_loss_ratio));
    }
    galleryGridRows = gridSide(info->singlescreen_maxuser_gallery);
    galleryGridColumns = galleryGridRows;
    return true;
}
