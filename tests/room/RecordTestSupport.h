#pragma once
// Shared by the recording tests: the recording settings of the room profile, changed for one
// test and put back when it ends (the profile writes each of them into setting.ini).
#include "AppUtils.h"
#include "CRoomProfile.h"

#include <QSettings>
#include <QString>

class ScopedRecordSettings
{
public:
    ScopedRecordSettings()
    {
        CRoomProfile* p = CRoomProfile::Instance();
        m_recordType = p->getRecordType();
        m_audioType = p->getAudioRecordType();
        m_onlyAudio = p->isOnlyRecordAudio();
        m_thumbnails = p->isAttachThumbnailToRecord();
        m_rtmpSite = p->getRtmpSite();
        m_recordFolder = storedRecordFolder();
    }
    ~ScopedRecordSettings()
    {
        CRoomProfile* p = CRoomProfile::Instance();
        p->setRecordType(m_recordType);
        p->setAudioRecordType(m_audioType);
        p->setOnlyRecordAudio(m_onlyAudio);
        p->setAttachThumbnailToRecord(m_thumbnails);
        setRtmpSite(m_rtmpSite);
        setStoredRecordFolder(m_recordFolder);
    }
    ScopedRecordSettings(const ScopedRecordSettings&) = delete;
    ScopedRecordSettings& operator=(const ScopedRecordSettings&) = delete;

    // The server of cloud recordings; the profile has no setter, it reads the settings file.
    static void setRtmpSite(const QString& site)
    {
        {
            QSettings settings(getAppDir() + "custom/setting.ini", QSettings::IniFormat);
            settings.setValue("setting/rtmp_site", site);
        }
        CRoomProfile::Instance()->LoadSettings();
    }

    // The recording folder as setting.ini holds it, and a folder written there as it is (the
    // profile's setter would put the default folder in place of one that does not exist).
    static QString storedRecordFolder()
    {
        return QSettings(getAppDir() + "custom/setting.ini", QSettings::IniFormat)
            .value("setting/scRecordedFilesPath")
            .toString();
    }
    static void setStoredRecordFolder(const QString& folder)
    {
        {
            QSettings settings(getAppDir() + "custom/setting.ini", QSettings::IniFormat);
            settings.setValue("setting/scRecordedFilesPath", folder);
        }
        CRoomProfile::Instance()->LoadSettings();
    }

private:
    int m_recordType = 0;
    int m_audioType = 0;
    bool m_onlyAudio = false;
    bool m_thumbnails = false;
    QString m_rtmpSite;
    QString m_recordFolder;
};
