/*
 * Loads the client's settings from an INI file into member fields, writes single changed values
 * back, and turns local settings and a room's parameters into numbered engine options. Control
 * starts in Instance(), which loads the file on its first call; later setters update a field and,
 * where the value is persistent, go through saveValue, and some also tell the engine. UpdateParams
 * lays a room's values over the loaded ones in memory without touching the file, so LoadSettings
 * has to come first. Session fields are reached under m_sessionMutex, which is held for short
 * reads and writes and is released before another method that locks it is called. The other fields
 * have no lock.
 */
#include "CRoomProfile.h"

#include "shell/AppUtils.h"
#include "shell/ClientLog.h"
#include "shell/LogLine.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QSettings>
#include <QUuid>

#include <fcntl.h>
#include <unistd.h>

namespace {

using vexo::ovk::IOVKEngine;

// The engine receives a bare address, so the compiler cannot check the type behind it. The
// variable must have the type that goes with the key: in this code bool for 5, 28, 33 and 102,
// float for 15 and 16, a CameraCapability for 1, and int for 2, 3, 4 and 6.
void setEngineOption(int key, const void* value)
{
    IOVKEngine::Instance()->setOption(key, value);
}

// Flags are stored as 1/0 by some setters and as true/false by others, and people edit the
// file by hand: both spellings read as they mean.
bool readFlag(const QVariant& value)
{
    // Trimming and the case-insensitive compares let a hand-typed " TRUE " read as true.
    const QString text = value.toString().trimmed();
    if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return false;
    // Text that is no number converts to 0, so an empty or missing value, and also a word such as
    // "yes", reads as false; "1" and "2" both read as true.
    return text.toInt() != 0;
}

// A JSON string literal of text, quotes included.
QString jsonString(const QString& text)
{
    // Text is wrapped in a one-element array so that the JSON writer does the escaping, then the
    // two brackets are cut off. For ab the array is ["ab"], 6 bytes, and mid(1, 4) leaves "ab"
    // with its quotes. The compact format matters: an indented one would add white space inside
    // the brackets.
    const QByteArray array = QJsonDocument(QJsonArray{QJsonValue(text)}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// Maps a room's quality word to the numbers the view getters hand out. The values are 1, 2 and 4,
// not a running count, and the match is case-sensitive; an empty or unknown word falls back to 1,
// the same as low.
int qualityFromWord(const QString& word)
{
    if (word == QLatin1String("low"))
        return 1;
    if (word == QLatin1String("high"))
        return 4;
    if (word == QLatin1String("mid"))
        return 2;
    return 1;
}

// Maps a room's codec word to the number sent as engine option 6. The match is case-sensitive, and
// an empty or unknown word gives 1, the same as h264, not 0.
int codecFromWord(const QString& word)
{
    if (word == QLatin1String("h264"))
        return 1;
    if (word == QLatin1String("vp8"))
        return 0;
    if (word == QLatin1String("vp9"))
        return 2;
    if (word == QLatin1String("h265"))
        return 3;
    return 1;
}

vexo::ovk::CameraCapability makeCapability(int width, int height, int frameRate)
{
    // The braces value-initialise the whole struct, so a field that is not set below does not hold
    // leftover memory when the struct goes to the engine.
    vexo::ovk::CameraCapability capability{};
    capability.width = width;
    capability.height = height;
    capability.maxFPS = frameRate;
    return capability;
}

// Used when the settings give no usable frame rate; it equals the initial value of
// m_videoFrameRate in the class.
constexpr int kDefaultFrameRate = 20;

}  // namespace

CRoomProfile* CRoomProfile::Instance()
{
    // Made on the GUI thread during start-up, before any other thread runs.
    static CRoomProfile* profile = nullptr;
    if (!profile) {
        // The object is not deleted, so the references its getters return stay valid until the
        // process ends. Loading is a separate step after construction because the constructor
        // alone leaves the in-class defaults in place.
        profile = new CRoomProfile;
        profile->LoadSettings();
    }
    return profile;
}

CRoomProfile::CRoomProfile() = default;

QString CRoomProfile::settingsPath() const
{
    // The parts are joined without a separator, so getAppDir() has to end in one.
    return getAppDir() + "custom/setting.ini";
}

// Reads the file key by key into the fields and sends a few engine options on the way, so the
// engine instance must be obtainable when this runs. The codec, the publish option and the gains
// are just kept here; applyEngineOptions sends them later.
bool CRoomProfile::LoadSettings()
{
    QSettings s(settingsPath(), QSettings::IniFormat);
    // A missing key yields an invalid QVariant, which converts to an empty string, 0 or false.
    // That is why fields whose default differs need a check of their own after the read.
    auto v = [&s](const char* name) { return s.value(QStringLiteral("setting/") + QLatin1String(name)); };

    m_accessKey = v("accessKey").toString();
    m_secretKey = v("secretKey").toString();
    m_logLevel = v("loglevel").toString();
    m_logFile = v("logfile").toString();
    // Without a stored name the log file goes beside the program with the process id in its name,
    // so two running clients do not share one: process 4321 gets ovk_meeting4321.
    if (m_logFile.isEmpty()) {
        QString dir = QCoreApplication::applicationDirPath();
        if (!dir.endsWith('/'))
            dir += '/';
        m_logFile = dir + "ovk_meeting" + QString::number(QCoreApplication::applicationPid());
    }
    m_lastPubCamera = v("LastPubCamera").toString();
    {
        QMutexLocker lock(&m_sessionMutex);
        m_initSite = v("init_site").toString();
    }
    m_rootUrl = v("rooturl").toString();
    m_reconnectTime = v("reconnecttime").toString();
    m_url = v("url").toString();
    m_inviteSite = v("invitesite").toString();
    m_mediaUseDtls = readFlag(v("mediausedtls"));
    m_defaultMode = v("default_mode").toString();
    {
        QMutexLocker lock(&m_sessionMutex);
        m_roomId = v("roomid").toString();
    }
    m_userId = v("userid").toString();
    m_outgoingAddress = v("outgoingAddress").toString();
    m_outgoingUser = v("outgoingUser").toString();
    m_outgoingPass = v("outgoingPass").toString();
    m_appScheme = v("app_scheme").toString();
    if (m_appScheme.isEmpty())
        m_appScheme = "qz";

    // A fresh id per start when none is stored; it is not written back.
    if (m_userId.isEmpty())
        m_userId = QUuid::createUuid().toString().remove('{').remove('}');

    // The key must be spelled exactly as in setDefVersion; changing it on one side alone would
    // lose the stored value.
    m_defVersion = v("def_verion").toString();
    if (m_defVersion.isEmpty())
        m_defVersion = "v3.0.0";

    // The defaults go in first and are replaced as a set. With width 1280 and no height the result
    // stays 640 x 480 at 20, and a stored frame rate is ignored too; with 1280 x 720 and no rate
    // it becomes 1280 x 720 at 20.
    m_videoWidth = 640;
    m_videoHeight = 480;
    m_videoFrameRate = kDefaultFrameRate;
    const int width = v("videoWidth").toInt();
    const int height = v("videoHeight").toInt();
    const int frameRate = v("videoFrameRate").toInt();
    if (width != 0 && height != 0) {
        m_videoWidth = width;
        m_videoHeight = height;
        // A size without a frame rate would ask the camera for 0 frames per second.
        m_videoFrameRate = frameRate > 0 ? frameRate : kDefaultFrameRate;
    }
    // This is the local capability; UpdateParams may put a room's size in its place and can
    // rebuild this one from the three fields above, which it leaves alone.
    m_capability = makeCapability(m_videoWidth, m_videoHeight, m_videoFrameRate);

    // A missing key reads as 0 and is not sent, so the engine keeps its own value for this option;
    // the published quality below follows the same rule.
    const int subscribeQuality = v("subscribeQuality").toInt();
    if (subscribeQuality > 0)
        setEngineOption(4, &subscribeQuality);
    const int publishedQuality = v("publishedQuality").toInt();
    if (publishedQuality > 0)
        setEngineOption(2, &publishedQuality);
    // Unlike the two qualities above, this one is sent in either case, so a missing key sets the
    // option to false.
    const bool renderUseCapture = v("renderusecapture").toInt() != 0;
    setEngineOption(28, &renderUseCapture);

    m_videoCodec = v("videoCodec").toInt();
    m_audioCodec = v("audioCodec").toString().toUtf8().toStdString();
    m_publishOption = v("publishOption").toInt();
    m_renderScalingType = v("renderScalingType").toInt();
    m_rtmpSite = v("rtmp_site").toString();
    m_hlsSite = v("hls_site").toString();
    // The word gdi in any letter case turns the flag on; any other text leaves the field as it
    // was.
    if (v("videorender").toString().toLower() == QLatin1String("gdi"))
        m_gdiRender = true;
    m_audioDelayOffset = v("audioDelayOffset").toInt();
    m_audioAecDAEcho = v("audioAecDAEcho").toBool();
    m_audioNoiseSuppression = readFlag(v("audioNoiseSuppression"));
    m_audioAutoGainControl = readFlag(v("audioAutoGainControl"));
    m_audioHighpassFilter = readFlag(v("audioHighpassFilter"));

    // Written by a JSON writer: a quote or backslash in a value cannot break the object.
    m_mcuParams = QStringLiteral("{\"ip_tag\":") + jsonString(v("mcuParamsipTag").toString())
                  + QStringLiteral(",\"idc_code\":") + jsonString(v("mcuParamsidcCode").toString()) + "}";

    m_isUseSelfId = v("isUseSelfId").toBool();
    // The local bitrates live inside m_paramInfo, the same struct a room's parameters overwrite.
    // UpdateParams therefore has to rescue them when use_local_bitrate is set.
    m_paramInfo.min_bandwidth = v("minVideoBitrate").toInt();
    m_paramInfo.max_bandwidth = v("maxVideoBitrate").toInt();
    m_paramInfo.use_local_bitrate = v("useLocalBitrate").toBool();
    m_isUserNext = readFlag(v("isUserNext"));
    m_isOpenAudio = readFlag(v("isOpenAudio"));
    m_isOpenVideo = readFlag(v("isOpenVideo"));
    m_isAutoLogin = readFlag(v("isAutoLogin"));
    m_onlyRecordAudio = readFlag(v("onlyRecordAudio"));
    m_recordFolder = v("scRecordedFilesPath").toString();
    m_audioRecordType = v("audioRecordType").toInt();
    m_recordType = v("recordType").toInt();
    m_attachThumbnailToRecord = v("attachThumbnailToRecord").toBool();
    m_attachTimestampToRecord = v("attachTimestampToRecord").toBool();
    m_rtspDevAddr = v("rtspDevAddr").toString();
    m_exDevOption = v("exDevOption").toInt();
    {
        QMutexLocker lock(&m_sessionMutex);
        m_siteId = v("site_id").toString();
        if (m_siteId.isEmpty())
            m_siteId = "1";
    }
    m_rtspPubEncd = v("rtspPubEncd").toBool();
    m_h264QpMin = v("h264QpMin").toUInt();
    m_h264QpMax = v("h264QpMax").toUInt();
    m_h264SvcEnable = v("h264SvcEnable").toBool();
    // A missing key gives 0, not the in-class 1.0; applyEngineOptions skips both, since it sends
    // gains above 1 only.
    m_recordGain = v("RecordGainMultipleValue").toFloat();
    m_playoutGain = v("PlayoutGainMultipleValue").toFloat();

    // The contains() check keeps the in-class default when the key is absent. Here that default is
    // true, and a plain read of a missing key would turn it into false.
    if (s.contains("setting/usePostRequest")) {
        QMutexLocker lock(&m_sessionMutex);
        m_usePostRequest = v("usePostRequest").toBool();
    }
    if (s.contains("setting/useMagnification"))
        m_useMagnification = v("useMagnification").toBool();
    if (s.contains("setting/useLoginCertificate"))
        m_useLoginCertificate = v("useLoginCertificate").toBool();
    if (s.contains("setting/useWebsocket"))
        m_useWebsocket = v("useWebsocket").toBool();

    // Sent after its key has been looked up, so the engine gets the stored value or, without one,
    // the default.
    const bool magnification = m_useMagnification;
    setEngineOption(102, &magnification);
    return true;
}

// Writes one value under its full key, group included: "setting/roomid" lands as roomid in the
// group setting. It takes no lock and does file work on the calling thread, so callers invoke it
// without holding m_sessionMutex.
void CRoomProfile::saveValue(const QString& key, const QVariant& value)
{
    // The file holds service keys: it is made readable by its owner only before anything is
    // written into it, and kept so (the atomic rewrite keeps the permissions of the old file).
    const QString path = settingsPath();
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (!QFile::exists(path)) {
        // open() does not create directories, so the folder has to exist first.
        QDir().mkpath(QFileInfo(path).absolutePath());
        // Creating the file here with mode 0600 means it is not first made by QSettings with wider
        // permissions. O_EXCL makes the call fail if the file has appeared since the check; then
        // there is no descriptor to close and the permissions are set below all the same.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd >= 0)
            ::close(fd);
    }
    QFile::setPermissions(path, ownerOnly);
    {
        // The inner block matters: setValue may only cache the value, and the destructor writes it
        // to disk. The permissions are set again after that, on the file as rewritten.
        QSettings s(path, QSettings::IniFormat);
        s.setValue(key, value);
    }
    QFile::setPermissions(path, ownerOnly);
}

// Common path of the plain setters: an equal value returns false without file access, otherwise
// the field changes first and the file follows. The key comes without its group, which is added
// here. The stored form is passed separately because many flags are written as 1 or 0 instead of a
// bool. It takes no lock, so fields guarded by m_sessionMutex must not go through it.
template <typename T>
bool CRoomProfile::saveIfChanged(T& field, const T& value, const char* key, const QVariant& stored)
{
    if (field == value)
        return false;
    field = value;
    saveValue(QStringLiteral("setting/") + QLatin1String(key), stored);
    return true;
}

// Both values go to the log as plain text, and callers use it before comparing, so an unchanged
// value is logged too. The outgoing password goes through saveIfChanged, which logs nothing.
void CRoomProfile::logTextChange(const char* prefix, const QString& oldValue, const QString& newValue)
{
    LOG_LINE << prefix << oldValue << ",new = " << newValue;
}

// --- session values ---------------------------------------------------------------------

QString CRoomProfile::getToken() const
{
    // The returned copy is made before the locker's destructor releases the mutex, so the caller
    // holds a string that a later setToken cannot change. The other session getters work the same
    // way.
    QMutexLocker lock(&m_sessionMutex);
    return m_token;
}

void CRoomProfile::setToken(const QString& token)
{
    // Kept in memory; the token and the session id are not written to the settings file.
    QMutexLocker lock(&m_sessionMutex);
    m_token = token;
}

QString CRoomProfile::getSessionId() const
{
    QMutexLocker lock(&m_sessionMutex);
    return m_sessionId;
}

void CRoomProfile::setSessionId(const QString& sessionId)
{
    QMutexLocker lock(&m_sessionMutex);
    m_sessionId = sessionId;
}

QString CRoomProfile::getSiteId() const
{
    QMutexLocker lock(&m_sessionMutex);
    return m_siteId;
}

void CRoomProfile::setSiteId(const QString& siteId)
{
    // Changes the running session only. The file keeps its site_id, so the next load starts from
    // the stored id again, or from 1 when there is none.
    QMutexLocker lock(&m_sessionMutex);
    if (m_siteId != siteId)
        m_siteId = siteId;
}

QString CRoomProfile::getSiteUrl() const
{
    QMutexLocker lock(&m_sessionMutex);
    return m_initSite;
}

void CRoomProfile::SetSiteUrl(const QString& url)
{
    // The old value comes through the getter, which locks and unlocks by itself. QMutex is not
    // recursive by default, so holding m_sessionMutex around this call would deadlock.
    const QString old = getSiteUrl();
    logTextChange("SetSiteUrl ,old=", old, url);
    if (old == url)
        return;
    // The file is written before the lock is taken, so a thread reading session values does not
    // wait for the disk. Compare and assignment are not one atomic step, so calls to this setter
    // must come from one thread.
    saveValue("setting/init_site", url);
    QMutexLocker lock(&m_sessionMutex);
    m_initSite = url;
}

QString CRoomProfile::GetInviteSite() const
{
    // An own invite address wins; the site address is the fallback. The invite address is read
    // without the lock because just LoadSettings writes it.
    if (!m_inviteSite.isEmpty()) {
        LOG_LINE << "invitesite = " << m_inviteSite;
        return m_inviteSite;
    }
    const QString site = getSiteUrl();
    LOG_LINE << "invitesite(site url) = " << site;
    return site;
}

QString CRoomProfile::getRoomId() const
{
    QMutexLocker lock(&m_sessionMutex);
    return m_roomId;
}

void CRoomProfile::SetRoomID(const QString& roomId)
{
    // Follows the order of SetSiteUrl: read through the locking getter, write the file unlocked,
    // then lock for the assignment.
    const QString old = getRoomId();
    logTextChange("SetRoomID ,old=", old, roomId);
    if (old == roomId)
        return;
    saveValue("setting/roomid", roomId);
    QMutexLocker lock(&m_sessionMutex);
    m_roomId = roomId;
}

bool CRoomProfile::getUsePostRequest() const
{
    QMutexLocker lock(&m_sessionMutex);
    return m_usePostRequest;
}

void CRoomProfile::SetUsePostRequest(bool post)
{
    LOG_LINE << " isPost : " << post;
    // There is no compare here, so each call rewrites the file. The value is stored as 1 or 0,
    // which toBool in LoadSettings reads back.
    saveValue("setting/usePostRequest", post ? 1 : 0);
    QMutexLocker lock(&m_sessionMutex);
    m_usePostRequest = post;
}

void CRoomProfile::SetIsCluster(const bool& cluster)
{
    {
        // The block ends the lock before the log line; the flag itself is not stored in the file.
        QMutexLocker lock(&m_sessionMutex);
        m_isCluster = cluster;
    }
    LOG_LINE << " iscluster : " << cluster;
}

bool CRoomProfile::getIsCluster() const
{
    QMutexLocker lock(&m_sessionMutex);
    return m_isCluster;
}

// --- persisted settings -----------------------------------------------------------------

void CRoomProfile::setUserId(const QString& userId)
{
    // The new id is not saved, so the next load takes the stored userid again or makes a fresh
    // one.
    if (m_userId != userId)
        m_userId = userId;
}

void CRoomProfile::setDefVersion(const QString& version)
{
    saveIfChanged(m_defVersion, version, "def_verion", version);
}

void CRoomProfile::SetReconnectTime(const QString& minutes)
{
    logTextChange("SetReconnectTime ,old=", m_reconnectTime, minutes);
    if (m_reconnectTime == minutes)
        return;
    saveValue("setting/reconnecttime", minutes);
    m_reconnectTime = minutes;
}

void CRoomProfile::SetLastPubCamera(const QString& cameraId)
{
    logTextChange("SetLastPubCamera ,old=", m_lastPubCamera, cameraId);
    if (m_lastPubCamera == cameraId)
        return;
    saveValue("setting/LastPubCamera", cameraId);
    m_lastPubCamera = cameraId;
}

bool CRoomProfile::setMediaUseDtls(bool use)
{
    // The result tells the caller whether the value really changed; setting the same value again
    // gives false.
    return saveIfChanged(m_mediaUseDtls, use, "mediausedtls", use ? 1 : 0);
}

bool CRoomProfile::setVideoRation(int ratio)
{
    if (m_videoRation == ratio)
        return false;
    m_videoRation = ratio;
    setEngineOption(3, &m_videoRation);
    saveValue("setting/videoRation", ratio);
    return true;
}

bool CRoomProfile::setVideoCodec(int codec)
{
    if (m_videoCodec == codec)
        return false;
    // The field is set before the engine call because its address is what is passed. This choice
    // is saved, whereas a codec coming from a room in UpdateParams changes the field and the
    // engine but not the file.
    m_videoCodec = codec;
    setEngineOption(6, &m_videoCodec);
    saveValue("setting/videoCodec", codec);
    return true;
}

bool CRoomProfile::setPublishOption(int option)
{
    if (m_publishOption == option)
        return false;
    m_publishOption = option;
    // The engine option is a plain on or off and just 2 means on. Going from 2 to 1 therefore
    // sends false, while the file keeps the full number.
    const bool publish = (option == 2);
    setEngineOption(5, &publish);
    saveValue("setting/publishOption", option);
    return true;
}

bool CRoomProfile::setRenderScalingType(int type)
{
    return saveIfChanged(m_renderScalingType, type, "renderScalingType", type);
}

void CRoomProfile::setOutgoingAddress(const QString& address)
{
    saveIfChanged(m_outgoingAddress, address, "outgoingAddress", address);
}

void CRoomProfile::setOutgoingUser(const QString& user)
{
    saveIfChanged(m_outgoingUser, user, "outgoingUser", user);
}

void CRoomProfile::setOutgoingPass(const QString& pass)
{
    saveIfChanged(m_outgoingPass, pass, "outgoingPass", pass);
}

void CRoomProfile::setAudioAecDAEcho(bool on)
{
    saveIfChanged(m_audioAecDAEcho, on, "audioAecDAEcho", on);
}

void CRoomProfile::setCaptureCapability(vexo::ovk::CameraCapability capability)
{
    setEngineOption(1, &capability);
}

void CRoomProfile::setIsUseSelfId(bool use)
{
    saveIfChanged(m_isUseSelfId, use, "isUseSelfId", use ? 1 : 0);
}

void CRoomProfile::setIsUserNext(bool next)
{
    saveIfChanged(m_isUserNext, next, "isUserNext", next ? 1 : 0);
}

void CRoomProfile::setIsOpenVideo(bool open)
{
    saveIfChanged(m_isOpenVideo, open, "isOpenVideo", open ? 1 : 0);
}

void CRoomProfile::setIsOpenAudio(bool open)
{
    saveIfChanged(m_isOpenAudio, open, "isOpenAudio", open ? 1 : 0);
}

void CRoomProfile::setIsAutoLogin(bool autoLogin)
{
    saveIfChanged(m_isAutoLogin, autoLogin, "isAutoLogin", autoLogin ? 1 : 0);
}

void CRoomProfile::setRecordFolder(QString folder)
{
    // The path is compared as passed, before any replacement. The stored path returns here without
    // a check that it still exists; ensureRecordFolder covers that case.
    if (folder == m_recordFolder)
        return;
    m_recordFolder = folder;
    // The default folder is stored but not created here. A missing path passed twice ends in the
    // default both times and is saved both times, since it differs from the stored default.
    if (m_recordFolder.isEmpty() || !QDir(m_recordFolder).exists())
        m_recordFolder = getAppDir() + "custom/Quarnets";
    saveValue("setting/scRecordedFilesPath", m_recordFolder);
}

QString CRoomProfile::ensureRecordFolder()
{
    const QString fallback = getAppDir() + "custom/Quarnets";
    QString folder = m_recordFolder.isEmpty() ? fallback : m_recordFolder;
    if (QDir(folder).exists())
        return folder;
    // One level only; when even that fails the default folder takes its place, made later with
    // the recording's own folder. Either way the folder is stored, so that the lobby lists it.
    if (!QDir().mkdir(folder))
        folder = fallback;
    // This has to come after mkdir, because setRecordFolder replaces a folder that does not exist
    // with the default. When the folder was already the stored one, the call returns early and
    // nothing is written.
    setRecordFolder(folder);
    return folder;
}

void CRoomProfile::setAudioRecordType(int type)
{
    saveIfChanged(m_audioRecordType, type, "audioRecordType", type);
}

void CRoomProfile::setAttachThumbnailToRecord(bool attach)
{
    saveIfChanged(m_attachThumbnailToRecord, attach, "attachThumbnailToRecord", attach);
}

void CRoomProfile::setAttachTimestampToRecord(bool attach)
{
    saveIfChanged(m_attachTimestampToRecord, attach, "attachTimestampToRecord", attach);
}

void CRoomProfile::setOnlyRecordAudio(bool only)
{
    saveIfChanged(m_onlyRecordAudio, only, "onlyRecordAudio", only ? 1 : 0);
}

void CRoomProfile::setRecordType(int type)
{
    saveIfChanged(m_recordType, type, "recordType", type);
}

void CRoomProfile::setRtspDevAddr(const QString& address)
{
    saveIfChanged(m_rtspDevAddr, address, "rtspDevAddr", address);
}

void CRoomProfile::setExDevOption(int option)
{
    saveIfChanged(m_exDevOption, option, "exDevOption", option);
}

// --- engine options ---------------------------------------------------------------------

void CRoomProfile::UpdateParams(const ParamInfo& params)
{
    // These three must be copied before the assignment below overwrites the whole struct. With
    // local limits of 300 to 1200 and the flag set, a room asking for 500 to 2000 still ends at
    // 300 to 1200, and the flag is put back so that the next room is treated alike.
    const int keptMax = m_paramInfo.max_bandwidth;
    const int keptMin = m_paramInfo.min_bandwidth;
    const bool localBitrate = m_paramInfo.use_local_bitrate;

    m_paramInfo = params;
    if (localBitrate) {
        m_paramInfo.max_bandwidth = keptMax;
        m_paramInfo.min_bandwidth = keptMin;
        m_paramInfo.use_local_bitrate = localBitrate;
    }

    // The room's codec replaces the loaded one in memory, so a later applyEngineOptions sends the
    // room's codec as well.
    m_videoCodec = codecFromWord(m_paramInfo.video_codec);
    IOVKEngine::Instance()->setDataEncryptType(m_paramInfo.data_encrypt_type);
    setEngineOption(6, &m_videoCodec);
    LOG_LINE << "setVideoCodec type = " << m_videoCodec;

    m_audioCodec = m_paramInfo.audio_codec.toUtf8().toStdString();

    LOG_LINE << "UpdateParams ,minVideoBitrate= " << m_paramInfo.min_bandwidth << ",maxVideoBitrate="
             << m_paramInfo.max_bandwidth << ",dataType=" << m_paramInfo.data_encrypt_type
             << ",localbitrate=" << localBitrate;

    // The size is written as width*height: 1280*720 splits into two parts. Text without an
    // asterisk, the empty string included, gives one part and leaves m_capability as it was.
    const QStringList parts = m_paramInfo.resolution.split('*', Qt::KeepEmptyParts);
    if (parts.size() >= 2) {
        if (m_paramInfo.force_used) {
            const int width = parts.at(0).toInt();
            const int height = parts.at(1).toInt();
            // A room that names a size but no frame rate keeps the local frame rate rather
            // than asking the camera for 0 frames per second.
            const int frameRate = m_paramInfo.frame_rate > 0 ? m_paramInfo.frame_rate : m_videoFrameRate;
            // The capability is stored for getVideoCapability and not sent from here; engine
            // option 1 is set in setCaptureCapability.
            m_capability = makeCapability(width, height, frameRate);
            LOG_LINE << "UpdateParams,force use" << width << "," << height << "," << frameRate;
        } else {
            // A size that is not forced does not count: the capability is rebuilt from the local
            // settings, which also drops a size forced by an earlier room.
            m_capability = makeCapability(m_videoWidth, m_videoHeight, m_videoFrameRate);
        }
    }

    // Sent for both values, so a room without simulcast switches off what an earlier room switched
    // on.
    const bool simulcast = m_paramInfo.is_simulcast_on;
    setEngineOption(33, &simulcast);

    // These numbers are kept for the getters and are not sent to the engine here.
    m_centerVideoQuality = qualityFromWord(m_paramInfo.videoquality_center);
    m_galleryVideoQuality = qualityFromWord(m_paramInfo.videoquality_gallery);
    m_thumbnailVideoQuality = qualityFromWord(m_paramInfo.videoquality_thumbnail);
}

// Sends what LoadSettings merely stored. Options at their neutral value are left out: the publish
// option goes out when it is 2, and a gain when it is above 1, so 1.5 is sent while 1.0 and the 0
// of a missing key are not.
bool CRoomProfile::applyEngineOptions()
{
    setEngineOption(6, &m_videoCodec);
    if (m_publishOption == 2) {
        const bool publish = true;
        setEngineOption(5, &publish);
    }
    if (m_recordGain > 1.0f)
        setEngineOption(16, &m_recordGain);
    if (m_playoutGain > 1.0f)
        setEngineOption(15, &m_playoutGain);
    return true;
}

void CRoomProfile::setEngineLog(QString folder)
{
    // The name carries the time down to the second, so starts at different seconds write separate
    // files, while two calls within one second give the same name.
    const QString file = folder + "ovk_demo_" + logClockNow().toString("yyyy-MM-dd_hhmmss") + ".log";
    // The level comes from the loaded settings, so this has to run after LoadSettings; before it
    // the level is an empty string. The call is static and needs no engine instance.
    IOVKEngine::setLogParams(m_logLevel.toUtf8().toStdString(), file.toUtf8().toStdString());
}

QString getEngineErrorText(QString prefix, int code)
{
    // fromUtf8 decodes the Chinese labels the same way whatever the system locale is. No profile
    // state is used, so this works before the settings are loaded.
    return prefix + QString::fromUtf8(" 错误码：") + QString::number(code) + QString::fromUtf8(" 错误信息：")
           + QString::fromStdString(IOVKEngine::getErrorMessage(code));
}
