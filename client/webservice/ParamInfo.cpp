/*
 * Reads the answer of the room-parameter request into a ParamInfo and derives the gallery grid
 * from it. Tables tie each JSON key to a record member, and parseParamInfo runs them in turn over
 * the answer's data object, stopping at the first failure. Values go straight into the caller's
 * record, so a failed read can leave it partly filled. The two grid globals are written last,
 * after every read has succeeded, and so keep their earlier values when an answer is refused or
 * broken.
 */
#include "ParamInfo.h"

#include <cmath>

#include "JsonFields.h"
#include "LogLine.h"

using jsonfields::Field;
using jsonfields::Mode;
using jsonfields::Read;
using jsonfields::Reader;
using jsonfields::Type;
using jsonfields::readFields;

int galleryGridRows = 0;
int galleryGridColumns = 0;

namespace {

// One missing key of this table fails the whole answer, so a flag that some servers may not send
// belongs in kOptionalFlags.
const Field<ParamInfo> kRequiredFlags[] = {
    {"force_used", Type::Boolean, Mode::Required, &ParamInfo::force_used},
    {"only_host_desktop_share", Type::Boolean, Mode::Required, &ParamInfo::only_host_desktop_share},
    {"only_host_invite_device", Type::Boolean, Mode::Required, &ParamInfo::only_host_invite_device},
    {"is_lock", Type::Boolean, Mode::Required, &ParamInfo::is_lock},
    {"is_have_password", Type::Boolean, Mode::Required, &ParamInfo::is_have_password},
    {"is_auto_record", Type::Boolean, Mode::Required, &ParamInfo::is_auto_record},
    {"have_dicom", Type::Boolean, Mode::Required, &ParamInfo::have_dicom},
};

// A missing key here does not end the parse. Three more optional flags are read on their own in
// parseParamInfo: is_simulcast_on, whose absence is logged, network_status, which decides whether
// the network values are read, and is_show_text.
const Field<ParamInfo> kOptionalFlags[] = {
    {"is_cloud_record", Type::Boolean, Mode::Optional, &ParamInfo::is_cloud_record},
    {"is_white_board", Type::Boolean, Mode::Optional, &ParamInfo::is_white_board},
    {"is_host_white_board_on", Type::Boolean, Mode::Optional, &ParamInfo::is_host_white_board_on},
    {"is_user_white_board_on", Type::Boolean, Mode::Optional, &ParamInfo::is_user_white_board_on},
    {"is_host_audio_on", Type::Boolean, Mode::Optional, &ParamInfo::is_host_audio_on},
    {"is_host_video_on", Type::Boolean, Mode::Optional, &ParamInfo::is_host_video_on},
    {"is_user_audio_on", Type::Boolean, Mode::Optional, &ParamInfo::is_user_audio_on},
    {"is_user_video_on", Type::Boolean, Mode::Optional, &ParamInfo::is_user_video_on},
    {"is_meeting_code_on", Type::Boolean, Mode::Optional, &ParamInfo::is_meeting_code_on},
    {"is_host_invite_device_on", Type::Boolean, Mode::Optional, &ParamInfo::is_host_invite_device_on},
    {"is_user_invite_device_on", Type::Boolean, Mode::Optional, &ParamInfo::is_user_invite_device_on},
    {"is_host_desktop_share_on", Type::Boolean, Mode::Optional, &ParamInfo::is_host_desktop_share_on},
    {"is_user_desktop_share_on", Type::Boolean, Mode::Optional, &ParamInfo::is_user_desktop_share_on},
    {"is_have_chat", Type::Boolean, Mode::Optional, &ParamInfo::is_have_chat},
    {"is_have_inviting", Type::Boolean, Mode::Optional, &ParamInfo::is_have_inviting},
    {"is_host_have_liver", Type::Boolean, Mode::Optional, &ParamInfo::is_host_have_liver},
    {"is_user_have_liver", Type::Boolean, Mode::Optional, &ParamInfo::is_user_have_liver},
    {"is_host_phone_call_on", Type::Boolean, Mode::Optional, &ParamInfo::is_host_phone_call_on},
    {"is_user_phone_call_on", Type::Boolean, Mode::Optional, &ParamInfo::is_user_phone_call_on},
    {"force_use_site_params", Type::Boolean, Mode::Optional, &ParamInfo::force_use_site_params},
    {"is_remote_control_on", Type::Boolean, Mode::Optional, &ParamInfo::is_remote_control_on},
    {"is_auto_avc_mode", Type::Boolean, Mode::Optional, &ParamInfo::is_auto_avc_mode},
};

const Field<ParamInfo> kTexts[] = {
    {"audio_codec", Type::Text, Mode::Required, &ParamInfo::audio_codec},
    {"record_kind", Type::Text, Mode::Required, &ParamInfo::record_kind},
    {"resolution", Type::Text, Mode::Required, &ParamInfo::resolution},
    {"videoquality_center", Type::Text, Mode::Required, &ParamInfo::videoquality_center},
    {"videoquality_gallery", Type::Text, Mode::Required, &ParamInfo::videoquality_gallery},
    {"videoquality_thumbnail", Type::Text, Mode::Required, &ParamInfo::videoquality_thumbnail},
    {"video_codec", Type::Text, Mode::Required, &ParamInfo::video_codec},
};

// The grid is computed from singlescreen_maxuser_gallery; as the key is required, an accepted
// answer without it fails before the grid is touched.
const Field<ParamInfo> kInts[] = {
    {"max_bandwidth", Type::Integer, Mode::Required, &ParamInfo::max_bandwidth},
    {"min_bandwidth", Type::Integer, Mode::Required, &ParamInfo::min_bandwidth},
    {"singlescreen_maxuser_gallery", Type::Integer, Mode::Required, &ParamInfo::singlescreen_maxuser_gallery},
    {"frame_rate", Type::Integer, Mode::Required, &ParamInfo::frame_rate},
    {"room_type", Type::Integer, Mode::Required, &ParamInfo::room_type},
    {"data_encrypt_type", Type::Integer, Mode::Required, &ParamInfo::data_encrypt_type},
};

// These keys are looked up inside the network_data object, not beside the flags in data.
const Field<ParamInfo::NetworkData> kNetworkFields[] = {
    {"sampling_time", Type::Integer, Mode::Optional, &ParamInfo::NetworkData::sampling_time},
    {"sampling_count", Type::Integer, Mode::Optional, &ParamInfo::NetworkData::sampling_count},
    {"loss_scale", Type::Integer, Mode::Optional, &ParamInfo::NetworkData::loss_scale},
    {"signal_level", Type::Integer, Mode::Optional, &ParamInfo::NetworkData::signal_level},
    {"packet_loss_ratio", Type::Integer, Mode::Optional, &ParamInfo::NetworkData::packet_loss_ratio},
};

// Side of the square gallery that holds this many users; a count below one gives an empty grid
// rather than the square root of a negative number.
int gridSide(int users)
{
    if (users <= 0)
        return 0;
    // The cast drops the fraction: 16 users give 4, and 20 also give 4, as the root is about 4.47.
    // From 1 to 3 users the side is 1.
    return static_cast<int>(std::sqrt(static_cast<double>(users)));
}

}  // namespace

// True does not mean that parameters were received: it is also returned for a body that is not a
// JSON object and for a refusal. Callers have to look at info->ret as well, and should pass a
// fresh record, whose ret of -1 marks an answer that was never read.
bool parseParamInfo(QString body, ParamInfo* info, QString* error)
{
    Json::Value root;
    if (!jsonfields::parseObject(body, root))
        return true;
    Reader r(root, error);
    READ_OR_FAIL(r.integer("ret", Mode::Required, info->ret));
    // Read before ret is judged, so an accepted answer without msg fails too.
    READ_OR_FAIL(r.text("msg", Mode::Required, info->msg));
    // A refusal counts as read: ret and msg are set, and the data member is not required.
    if (info->ret != jsonfields::kRetAccepted)
        return true;
    Json::Value data;
    READ_OR_FAIL(r.requiredChild("data", data, QStringLiteral("获取参数，解析字段data失败")));
    Reader d(data, error);
    if (!readFields(d, kRequiredFlags, *info))
        return false;
    // Read outside the tables because readFields reports only success or failure, while here an
    // absent key must be told apart from a wrong one.
    const Read simulcast = d.boolean("is_simulcast_on", Mode::Optional, info->is_simulcast_on);
    if (simulcast == Read::Failed)
        return false;
    // Absence is only logged, and the parse goes on with the remaining fields.
    if (simulcast == Read::Absent)
        (logline::begin("CWorkflow::HandleGetParamInfo", 216) << "]\n") << "not support \"is_simulcast_on\" in the rest api.";
    // The tables run from left to right and the first failure skips the rest, so the members of
    // the later tables stay as they were.
    if (!readFields(d, kOptionalFlags, *info) || !readFields(d, kTexts, *info) || !readFields(d, kInts, *info))
        return false;
    READ_OR_FAIL(d.boolean("network_status", Mode::Optional, info->network_status));
    READ_OR_FAIL(d.boolean("is_show_text", Mode::Optional, info->is_show_text));
    // With the flag off, network_data is not looked at, even if the answer holds one, and the
    // record's sampling values stay unchanged.
    if (info->network_status) {
        Json::Value network;
        READ_OR_FAIL(d.child("network_data", Mode::Optional, network));
        Reader n(network, error);
        if (!readFields(n, kNetworkFields, info->network_data))
            return false;
    }
    // For example, a singlescreen_maxuser_gallery of 9 gives 3 rows and 3 columns, and 0 gives an
    // empty grid. Nothing after this point can fail, so rows and columns change together.
    galleryGridRows = gridSide(info->singlescreen_maxuser_gallery);
    galleryGridColumns = galleryGridRows;
    return true;
}
