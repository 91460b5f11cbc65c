#pragma once
// The client's settings window: seven sections on the left, their pages on the right. It shows
// what the room profile keeps and writes it back when the window is closed (the reconnect time
// at once when it is confirmed), previews an external RTSP camera, and holds the three check
// boxes whose states the lobby reads for each join.
#include <QWidget>

#include <memory>

class QCheckBox;
class QCloseEvent;
class QListWidgetItem;

namespace Ui {
class settingpage_simple;
}

class CSetPageSimple : public QWidget
{
    Q_OBJECT
public:
    // The one page of the program, made without parent on the first call and never deleted.
    static CSetPageSimple* Instance();

    explicit CSetPageSimple(QWidget* parent = nullptr);
    ~CSetPageSimple() override;

    // Shows the page and fills the record, external-device and echo settings from the profile;
    // a missing record folder is created, falling back to "custom/Quarnets" of the program.
    void showSettings();

    // The join switches as the user has them now, closed window or not.
    bool isOpenMicOnJoin() const;
    bool isOpenCameraOnJoin() const;
    bool isConfirmOnLeave() const;

    // 0 manual, 1 audio and video, 2 audio only, 3 video only; another value changes nothing.
    void setExDevOption(int option);
    int getExDevOption() const;
    // False, after telling the user, when an RTSP option is chosen without an address.
    bool checkExDevAddress();

    // Whether an RTSP preview runs (the preview is one for the whole process).
    static bool isPreviewRunning();

    Ui::settingpage_simple* form() const { return ui.get(); }
    QCheckBox* micBox() const;
    QCheckBox* cameraBox() const;
    QCheckBox* leaveBox() const;

public slots:
    void slot_itemClicked(QListWidgetItem* item);
    void slot_click_selpath();
    void slot_recordType_changed(int index);
    void slot_videoPreview(bool on);
    void slot_onCheckForeverChecked();
    void slot_onBtnChangeReconnectTimeClicked();
    void slot_onlineEdit_reconnecttimeChanged();

protected:
    // Stops the preview; with a usable external-device choice stores every setting of the page
    // and closes, otherwise keeps the window open and stores nothing.
    void closeEvent(QCloseEvent* event) override;

private:
    void addSections();
    void fillRecordPage();
    void storeSettings();
    void showReconnectForever(bool always);

    std::unique_ptr<Ui::settingpage_simple> ui;
};

// An RTSP address fit for the log: the user name and password of "rtsp://user:pass@host/..."
// are left out.
QString addressForLog(const QString& address);
