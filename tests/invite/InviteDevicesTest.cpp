// The device view against the local meeting service: the type boxes, a search over several
// types whose answers are merged, the table two devices a row, a search whose answers get lost,
// and the invitation of devices with the service's verdict.
#include "InviteTestSupport.h"

#include "CRoomProfile.h"
#include "HttpSender.h"
#include "QCheckBoxEx.h"

#include <QTableWidget>
#include <QTextDocumentFragment>

using namespace invitetest;

namespace {

// The same paths count the requests that reached the service and name the requests a failure rule
// applies to.
const QString kSearch = QStringLiteral("/ovk2api/v1/device/search_outgoing_devices");
const QString kInviteOutgoing = QStringLiteral("/ovk2api/v1/device/invite_outgoing_device");

// Gives null for an empty cell and also for a cell holding some other widget, because qobject_cast
// passes a null through and rejects a foreign type.
QCheckBoxEx* cell(QTableWidget* table, int row, int column)
{
    return qobject_cast<QCheckBoxEx*>(table->cellWidget(row, column));
}

}  // namespace

// Each test starts from an open room, the page shown at view index 2 and three type boxes in
// place. The service's device data then decides the counts: h323 finds Room A and Room B, sip
// finds Room B and Lobby.
class InviteDevicesTest : public InviteTest
{
protected:
    void SetUp() override
    {
        InviteTest::SetUp();
        openRoom(true);
        page()->show();
        form()->stackedWidget->setCurrentIndex(2);
        // The test raises the signal itself, and the boxes appear some time afterwards. Without
        // the wait below, the tests would run over an empty list of boxes.
        emit HttpSender::Instance()->sig_http_get_enum_bit_data(CRoomProfile::Instance()->getSiteUrl());
        ASSERT_TRUE(waitFor([&] { return page()->typeBoxes().size() == 3; }));
    }

    QCheckBoxEx* typeBox(const QString& name)
    {
        for (QCheckBoxEx* box : page()->typeBoxes())
            if (box->name() == name)
                return box;
        return nullptr;
    }

    // Checks the boxes of these types only, searches and waits for the table.
    void search(const QStringList& types)
    {
        // Sets each box both ways, so that checks left by an earlier search or by the select-all
        // box do not add types to this one.
        for (QCheckBoxEx* box : page()->typeBoxes())
            box->setChecked(types.contains(box->name()));
        // Taken before the click because requests of earlier searches stay in the list. A second
        // search for two types has to wait for 2 + 2 = 4 requests; waiting for 2 would be met at
        // once.
        const int before = requestsTo(kSearch).size();
        form()->btn_enquire->click();
        ASSERT_TRUE(waitForRequests(kSearch, before + types.size()));
        // A request that has arrived is not yet an answer, so the table may be read only when
        // nothing is pending. A failed ASSERT here leaves this helper only; the calling test goes
        // on.
        ASSERT_TRUE(waitFor([&] { return page()->pendingSearches() == 0; }));
    }
};

TEST_F(InviteDevicesTest, TypeBoxesFillTheGridFourARow)
{
    const QList<QCheckBoxEx*>& boxes = page()->typeBoxes();
    struct Expected {
        const char* name;
        // The boxes are expected in the order h323, rtsp, sip although their values run 1, 4, 2,
        // so the position must not be taken for the value.
        int value;
    } expected[] = {{"h323", 1}, {"rtsp", 4}, {"sip", 2}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(boxes[i]->name(), expected[i].name);
        EXPECT_EQ(boxes[i]->value, expected[i].value);
        EXPECT_EQ(boxes[i]->size(), QSize(80, 20));
        int row = -1, column = -1, rs = 0, cs = 0;
        form()->gridLayout_types->getItemPosition(form()->gridLayout_types->indexOf(boxes[i]), &row, &column, &rs, &cs);
        // Three boxes reach only row 0, columns 0 to 2; a fifth box, index 4, would be expected at
        // row 1, column 0.
        EXPECT_EQ(row, i / 4);
        EXPECT_EQ(column, i % 4);
    }
    // setChecked raises the toggle signals but not clicked(), so the boxes have to follow the
    // change of state, not the mouse click.
    form()->checkBox_selAll_types->setChecked(true);
    for (QCheckBoxEx* box : boxes)
        EXPECT_TRUE(box->isChecked());
    form()->checkBox_selAll_types->setChecked(false);
    for (QCheckBoxEx* box : boxes)
        EXPECT_FALSE(box->isChecked());
}

TEST_F(InviteDevicesTest, SearchMergesTheAnswersOfAllTypesTwoDevicesARow)
{
    search({"h323", "sip"});
    const auto requests = requestsTo(kSearch);
    QStringList types;
    for (const auto& r : requests) {
        types << queryValue(r, "proto_type");
        EXPECT_EQ(queryValue(r, "site_id"), kSiteId);
        EXPECT_EQ(queryValue(r, "token"), token);
    }
    // One request goes out for each type and their order is not part of the check. The values 1
    // and 2 are those of the h323 and sip boxes.
    types.sort();
    EXPECT_EQ(types, QStringList({"1", "2"}));

    // Room B speaks both types and comes once.
    QStringList ids;
    for (const DevItem& d : page()->foundDevices())
        ids << d.id;
    ids.sort();
    // Two answers with two devices each hold four entries; Room B's id is in both, which leaves
    // three ids.
    EXPECT_EQ(ids, QStringList({"7001", "7002", "7003"}));
    QTableWidget* table = form()->tableWidget;
    EXPECT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->columnCount(), 2);
    EXPECT_EQ(table->columnWidth(0), table->width() / 2);
    ASSERT_NE(cell(table, 0, 0), nullptr);
    ASSERT_NE(cell(table, 0, 1), nullptr);
    ASSERT_NE(cell(table, 1, 0), nullptr);
    EXPECT_EQ(cell(table, 1, 1), nullptr) << "three devices leave the second row's right cell empty";

    // The search key narrows what is shown.
    form()->lineEdit_enquire_key->setText("room");
    search({"h323", "sip"});
    // The lower-case key finds "Room A" and "Room B", so case does not matter. Lobby drops out and
    // the remaining two devices fill a single row.
    EXPECT_EQ(table->rowCount(), 1);
    EXPECT_EQ(cell(table, 0, 0)->name() + "," + cell(table, 0, 1)->name(), "Room A,Room B");
}

TEST_F(InviteDevicesTest, SearchWithoutTypesSendsNothingAndEmptiesTheTable)
{
    // Fills the table first; otherwise the zero rows at the end would not prove that the empty
    // search cleared anything.
    search({"h323"});
    ASSERT_EQ(form()->tableWidget->rowCount(), 1);
    const int before = requestsTo(kSearch).size();
    search({});
    // With no types, search() waits for before + 0 requests, which is met at once. Pumping gives a
    // request sent by mistake the time to arrive before the count is compared.
    pump();
    EXPECT_EQ(requestsTo(kSearch).size(), before);
    EXPECT_EQ(form()->tableWidget->rowCount(), 0);
}

// A search request that fails brings no answer: the search stays open with an empty table, and
// the next search starts afresh.
TEST_F(InviteDevicesTest, LostSearchAnswersDoNotBlockTheNextSearch)
{
    service->setFailure(kSearch, meetingservice::FailRule::status(500));
    for (QCheckBoxEx* box : page()->typeBoxes())
        box->setChecked(box->name() != "rtsp");
    // Clicked directly and not through search(), which waits for zero pending searches, a state
    // these failed requests never reach.
    form()->btn_enquire->click();
    ASSERT_TRUE(waitForRequests(kSearch, 2));
    pump();
    EXPECT_EQ(page()->pendingSearches(), 2) << "a failed search request is not answered";
    EXPECT_EQ(form()->tableWidget->rowCount(), 0);

    service->clearFailures();
    search({"sip"});
    // search() itself already proves the fresh start: its wait for zero pending would time out if
    // the two lost searches were still counted. Room B and Lobby then share one row.
    EXPECT_EQ(form()->tableWidget->rowCount(), 1);
}

TEST_F(InviteDevicesTest, InvitedDevicesShowTheServiceVerdict)
{
    search({"h323", "rtsp"});
    QTableWidget* table = form()->tableWidget;
    form()->checkBox_selAll_devs->setChecked(true);
    form()->btn_invite_devices->click();
    ASSERT_TRUE(waitForRequests(kInviteOutgoing, 3));
    QStringList invited;
    for (const auto& r : requestsTo(kInviteOutgoing)) {
        invited << queryValue(r, "device_id");
        EXPECT_EQ(queryValue(r, "room_id"), kRoomId);
        EXPECT_EQ(queryValue(r, "site_id"), kSiteId);
        EXPECT_EQ(queryValue(r, "access_token"), token);
    }
    invited.sort();
    EXPECT_EQ(invited, QStringList({"7001", "7002", "7004"}));
    // Rows receive their outcome as answers come in, so they are read only when no invitation key
    // is pending.
    ASSERT_TRUE(waitFor([&] { return page()->pendingInvitationKeys().isEmpty(); }));
    ASSERT_EQ(form()->list_invite_result->count(), 3);
    for (int i = 0; i < 3; ++i) {
        auto* item = static_cast<CInviteRepItem*>(form()->list_invite_result->item(i));
        SCOPED_TRACE(item->name().toStdString());
        // The row's key is the device id. Accepted and refused devices both end as Failed, so only
        // the end of the text tells them apart: an error code for 7004, nothing after the last
        // colon for the others.
        if (item->key() == "7004") {
            EXPECT_EQ(item->status(), CInviteRepItem::Failed);
            EXPECT_TRUE(item->displayText().endsWith(QString::fromUtf8("(错误码501)")));
        } else {
            // An accepted invitation is handed on to the device: its row ends without a verdict.
            EXPECT_EQ(item->status(), CInviteRepItem::Failed);
            EXPECT_TRUE(item->displayText().endsWith(QString::fromUtf8(":设备:") + item->name() + ":"))
                << item->displayText().toStdString();
        }
    }
    EXPECT_TRUE(cell(table, 0, 0)->isChecked()) << "the boxes keep their check state";
    EXPECT_TRUE(form()->btn_result_page->isChecked());
}

TEST_F(InviteDevicesTest, DeviceStillBeingInvitedIsNotInvitedAgain)
{
    service->setFailure(kInviteOutgoing, meetingservice::FailRule::status(500));
    search({"sip"});
    form()->checkBox_selAll_devs->setChecked(true);
    form()->btn_invite_devices->click();
    // Nothing is waited for between the two clicks, so the first invitations are still open when
    // the second click comes.
    form()->btn_invite_devices->click();
    ASSERT_TRUE(waitForRequests(kInviteOutgoing, 2));
    // Waiting for two requests would succeed even with a third under way; the pump lets any repeat
    // arrive before the exact count is checked.
    pump();
    EXPECT_EQ(requestsTo(kInviteOutgoing).size(), 2) << "Room B and Lobby, once each";
    EXPECT_EQ(form()->list_invite_result->count(), 2);
    // The lost answers end by time-out.
    for (int id : page()->invitationTimerIds())
        fireTimer(page(), id);
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(static_cast<CInviteRepItem*>(form()->list_invite_result->item(i))
                        ->displayText()
                        .endsWith(QString::fromUtf8("(邀请超时)")));
}

TEST_F(InviteDevicesTest, DeviceNamesFromTheServiceAreShownAsText)
{
    DevItem odd;
    odd.id = "9";
    odd.name = "<b>Tom & Jerry</b><img src=x>";
    page()->showDevsinfo({odd}, false);
    QCheckBoxEx* box = cell(form()->tableWidget, 0, 0);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->name(), odd.name);
    // Qt takes a single & in a button's text as a shortcut mark and shows && as one &. Only the
    // label is doubled; name() keeps the service's text, which the invitation row is built from.
    EXPECT_EQ(box->text(), "<b>Tom && Jerry</b><img src=x>") << "the & is shown, not a shortcut";
    box->setChecked(true);
    form()->btn_invite_devices->click();
    auto* item = static_cast<CInviteRepItem*>(form()->list_invite_result->item(0));
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(item->displayText().contains("<b>"));
    // The row's text is rich text: read as HTML it must yield the raw name again, tags included,
    // which holds only if the name was escaped before it was put in.
    EXPECT_TRUE(QTextDocumentFragment::fromHtml(item->displayText()).toPlainText().contains(odd.name));
}
