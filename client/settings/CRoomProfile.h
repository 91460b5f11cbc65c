#pragma once
// The client's one settings-and-session object: the values of custom/setting.ini (group
// "setting"), what sign-in learns from the web service, and the parameters of the room being
// joined, which it turns into options of the meeting engine.
#include "webservice/ParamInfo.h"

#include <ovkengine/ovkengine.h>

#include <QMutex>
#include <QString>
#include <QVariant>

#include <string>

class CRoomProfile
{
public:
    // The one profile of the process; the first call creates it and loads the settings file.
    static CRoomProfile* Instance();

    // A profile of its own, not yet loaded (tests load several settings files in one process).
    CRoomProfile();
    CRoomProfile(const CRoomProfile&) = delete;
    CRoomProfile& operator=(const CRoomProfile&) = delete;

    // Reads every key of the settings file and sets the engine options found there.
    bool LoadSettings();
    QString settingsPath() const;

    // Session values. The web-service worker thread reads these while the GUI thread writes
    // them, so they are guarded and handed out as copies.
    QString getToken() const;
    void setToken(const QString& token);
    QString getSessionId() const;
    void setSessionId(const QString& sessionId);
    QString getSiteId() const;
    void setSiteId(const QString& siteId);
    QString getSiteUrl() const;
    void SetSiteUrl(const QString& url);
    QString GetInviteSite() const;
    // The RTMP server that cloud recordings push to (setting rtmp_site); empty when none is set.
    const QString& getRtmpSite() const { return m_rtmpSite; }
    QString getRoomId() const;
    void SetRoomID(const QString& roomId);
    bool getUsePostRequest() const;
    void SetUsePostRequest(bool post);
    void SetIsCluster(const bool& cluster);
    bool getIsCluster() const;

    const QString& getUserId() const { return m_userId; }
    void setUserId(const QString& userId);
    const QString& getAppScheme() const { return m_appScheme; }
    const QString& getDefVersion() const { return m_defVersion; }
    void setDefVersion(const QString& version);
    const QString& getReconnectTime() const { return m_reconnectTime; }
    void SetReconnectTime(const QString& minutes);
    const QString& getLastPubCamera() const { return m_lastPubCamera; }
    void SetLastPubCamera(const QString& cameraId);
    const QString& getAccessKey() const { return m_accessKey; }
    const QString& getSecretKey() const { return m_secretKey; }
    const QString& getLogLevel() const { return m_logLevel; }
    const QString& getLogFile() const { return m_logFile; }
    const QString& getMcuParams() const { return m_mcuParams; }

    bool isMediaUseDtls() const { return m_mediaUseDtls; }
    bool setMediaUseDtls(bool use);
    int getVideoRation() const { return m_videoRation; }
    bool setVideoRation(int ratio);
    int getVideoCodec() const { return m_videoCodec; }
    bool setVideoCodec(int codec);
    int getPublishOption() const { return m_publishOption; }
    bool setPublishOption(int option);
    int getRenderScalingType() const { return m_renderScalingType; }
    bool setRenderScalingType(int type);
    const std::string& getAudioCodec() const { return m_audioCodec; }
    bool isGdiRender() const { return m_gdiRender; }
    int getAudioDelayOffset() const { return m_audioDelayOffset; }

    const QString& getOutgoingAddress() const { return m_outgoingAddress; }
    void setOutgoingAddress(const QString& address);
    const QString& getOutgoingUser() const { return m_outgoingUser; }
    void setOutgoingUser(const QString& user);
    const QString& getOutgoingPass() const { return m_outgoingPass; }
    void setOutgoingPass(const QString& pass);

    bool isAudioAecDAEcho() const { return m_audioAecDAEcho; }
    void setAudioAecDAEcho(bool on);
    bool isAudioNoiseSuppression() const { return m_audioNoiseSuppression; }
    bool isAudioAutoGainControl() const { return m_audioAutoGainControl; }
    bool isAudioHighpassFilter() const { return m_audioHighpassFilter; }

    int getVideoWidth() const { return m_videoWidth; }
    int getVideoHeight() const { return m_videoHeight; }
    int getVideoFrameRate() const { return m_videoFrameRate; }
    vexo::ovk::CameraCapability getVideoCapability() const { return m_capability; }
    // Hands a capture size and frame rate to the engine; nothing is kept.
    void setCaptureCapability(vexo::ovk::CameraCapability capability);

    bool isUseSelfId() const { return m_isUseSelfId; }
    void setIsUseSelfId(bool use);
    bool isUserNext() const { return m_isUserNext; }
    void setIsUserNext(bool next);
    bool isOpenVideo() const { return m_isOpenVideo; }
    void setIsOpenVideo(bool open);
    bool isOpenAudio() const { return m_isOpenAudio; }
    void setIsOpenAudio(bool open);
    bool isAutoLogin() const { return m_isAutoLogin; }
    void setIsAutoLogin(bool autoLogin);

    const QString& getRecordFolder() const { return m_recordFolder; }
    // An empty or missing folder becomes <app dir>custom/Quarnets, which is saved too.
    void setRecordFolder(QString folder);
    // The folder recordings are written to and listed from: the stored folder, or
    // getAppDir() + "custom/Quarnets" when none is stored. A folder that exists is used as it
    // is; one that does not is made (one level) and stored, and when it cannot be made the
    // default folder is stored in its place without being made here.
    QString ensureRecordFolder();
    int getAudioRecordType() const { return m_audioRecordType; }
    void setAudioRecordType(int type);
    bool isAttachThumbnailToRecord() const { return m_attachThumbnailToRecord; }
    void setAttachThumbnailToRecord(bool attach);
    bool isAttachTimestampToRecord() const { return m_attachTimestampToRecord; }
    void setAttachTimestampToRecord(bool attach);
    bool isOnlyRecordAudio() const { return m_onlyRecordAudio; }
    void setOnlyRecordAudio(bool only);
    int getRecordType() const { return m_recordType; }
    void setRecordType(int type);
    const QString& getRtspDevAddr() const { return m_rtspDevAddr; }
    void setRtspDevAddr(const QString& address);
    int getExDevOption() const { return m_exDevOption; }
    void setExDevOption(int option);
    bool isRtspPubEncd() const { return m_rtspPubEncd; }

    unsigned getH264QpMin() const { return m_h264QpMin; }
    unsigned getH264QpMax() const { return m_h264QpMax; }
    bool isH264SvcEnable() const { return m_h264SvcEnable; }
    float getRecordGainMultipleValue() const { return m_recordGain; }
    float getPlayoutGainMultipleValue() const { return m_playoutGain; }

    bool isUseMagnification() const { return m_useMagnification; }
    bool isUseLoginCertificate() const { return m_useLoginCertificate; }
    bool isUseWebsocket() const { return m_useWebsocket; }

    // View qualities of the video wall: 1 low, 2 mid, 4 high.
    int getCenterVideoQuality() const { return m_centerVideoQuality; }
    int getGalleryVideoQuality() const { return m_galleryVideoQuality; }
    int getThumbnailVideoQuality() const { return m_thumbnailVideoQuality; }

    // The kept room parameters.
    const ParamInfo* getParamInfo() const { return &m_paramInfo; }
    bool isHavePassword() const { return m_paramInfo.is_have_password; }
    bool isRoomLocked() const { return m_paramInfo.is_lock; }
    void setRoomLocked(bool locked) { m_paramInfo.is_lock = locked; }
    bool isNetworkStatusOn() const { return m_paramInfo.network_status; }
    bool isRemoteControlOn() const { return m_paramInfo.is_remote_control_on; }
    bool isAutoAvcMode() const { return m_paramInfo.is_auto_avc_mode; }
    const QString& getRoomPassword() const { return m_paramInfo.join_password; }
    int getMaxVideoBitrate() const { return m_paramInfo.max_bandwidth; }
    int getMinVideoBitrate() const { return m_paramInfo.min_bandwidth; }
    int getRoomType() const { return m_paramInfo.room_type; }
    const ParamInfo::NetworkData* getNetworkData() const { return &m_paramInfo.network_data; }

    // Applies a room's parameters before a join: codec, encryption, audio codec, capture size,
    // simulcast and view qualities. While useLocalBitrate is set the local bitrates stay.
    void UpdateParams(const ParamInfo& params);
    // The codec, publish and gain options of the settings; always true.
    bool applyEngineOptions();
    // Names the engine's own log file in folder (ending in "/") and its level.
    void setEngineLog(QString folder);

private:
    void saveValue(const QString& key, const QVariant& value);
    template <typename T>
    bool saveIfChanged(T& field, const T& value, const char* key, const QVariant& stored);
    void logTextChange(const char* prefix, const QString& oldValue, const QString& newValue);

    // Guards what the web-service worker thread reads or writes: token, session id, site id,
    // site address, room id, usePostRequest and the cluster flag.
    mutable QMutex m_sessionMutex;
    QString m_token;  // guarded by m_sessionMutex
    QString m_siteId;  // guarded by m_sessionMutex
    QString m_initSite;  // guarded by m_sessionMutex
    QString m_roomId;  // guarded by m_sessionMutex
    QString m_sessionId;  // guarded by m_sessionMutex
    bool m_isCluster = false;  // guarded by m_sessionMutex
    bool m_usePostRequest = true;  // guarded by m_sessionMutex

    bool m_isUseSelfId = false;
    QString m_rootUrl;
    QString m_url;
    QString m_inviteSite;
    QString m_rtmpSite;
    QString m_hlsSite;
    QString m_userId;
    QString m_defaultMode;
    QString m_appScheme;
    QString m_defVersion;
    QString m_reconnectTime;
    QString m_lastPubCamera;
    bool m_mediaUseDtls = false;
    int m_videoRation = 0;
    int m_videoCodec = 0;
    int m_publishOption = 0;
    int m_renderScalingType = 2;
    std::string m_audioCodec;
    bool m_gdiRender = false;
    int m_audioDelayOffset = 0;
    QString m_outgoingAddress;
    QString m_outgoingUser;
    QString m_outgoingPass;
    bool m_audioAecDAEcho = false;
    bool m_audioNoiseSuppression = true;
    bool m_audioAutoGainControl = true;
    bool m_audioHighpassFilter = true;
    QString m_accessKey;
    QString m_secretKey;
    QString m_mcuParams;
    bool m_isUserNext = false;
    bool m_isOpenVideo = false;
    bool m_isOpenAudio = false;
    bool m_isAutoLogin = false;
    QString m_recordFolder;
    int m_audioRecordType = 0;
    bool m_attachThumbnailToRecord = false;
    bool m_attachTimestampToRecord = false;
    bool m_onlyRecordAudio = false;
    int m_recordType = 0;
    QString m_rtspDevAddr;
    int m_exDevOption = 0;
    int m_centerVideoQuality = 1;
    int m_galleryVideoQuality = 1;
    int m_thumbnailVideoQuality = 1;
    ParamInfo m_paramInfo;
    bool m_rtspPubEncd = false;

    // The capture size and rate of the settings, and the capability made of them.
    int m_videoWidth = 640;
    int m_videoHeight = 480;
    int m_videoFrameRate = 20;
    vexo::ovk::CameraCapability m_capability{};

    QString m_logLevel;
    QString m_logFile;
    unsigned m_h264QpMin = 0;
    unsigned m_h264QpMax = 0;
    bool m_h264SvcEnable = false;
    float m_recordGain = 1.0f;
    float m_playoutGain = 1.0f;
    bool m_useMagnification = false;
    bool m_useLoginCertificate = false;
    bool m_useWebsocket = false;
};

// prefix + " 错误码：" + code + " 错误信息：" + the engine's text for the code.
QString getEngineErrorText(QString prefix, int code);
