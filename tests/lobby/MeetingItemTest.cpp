// A meeting row chosen by clicking shows its buttons only while it is the selected row, and the
// list can select through the rows' common base.
#include "CMeettingItem.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <gtest/gtest.h>

TEST(MeetingItemTest, RowButtonsShowOnlyWhileTheRowIsSelected)
{
    InviteMeetingInfo info;
    info.room_id = QStringLiteral("123456789");
    info.topic = QStringLiteral("Weekly review");
    CMeettingItem row(info);
    row.show();
    EXPECT_FALSE(row.joinButton()->isVisible());
    EXPECT_FALSE(row.detailButton()->isVisible());

    CitemBase* base = &row;
    for (bool selected : {true, false, true}) {
        SCOPED_TRACE(selected);
        base->setSelected(selected);
        EXPECT_EQ(row.isSelected(), selected);
        EXPECT_EQ(row.joinButton()->isVisible(), selected);
        EXPECT_EQ(row.detailButton()->isVisible(), selected);
    }
    QSignalSpy join(&row, &CMeettingItem::sig_join_meeting);
    row.joinButton()->click();
    ASSERT_EQ(join.count(), 1);
    EXPECT_EQ(join.at(0).at(0).value<InviteMeetingInfo>().room_id, info.room_id);
    EXPECT_EQ(row.roomLabel()->text(), info.room_id);
}

// The row's two buttons stand one above the other at its right end, "加入" over "详情", each
// 55 x 23; the detail button asks for the row's meeting.
TEST(MeetingItemTest, TheButtonsStandOneAboveTheOtherAtTheRowsRightEnd)
{
    InviteMeetingInfo info;
    info.room_id = QStringLiteral("800200");
    CMeettingItem row(info);
    EXPECT_EQ(row.size(), QSize(362, 72));
    EXPECT_EQ(row.joinButton()->geometry(), QRect(290, 8, 55, 23));
    EXPECT_EQ(row.detailButton()->geometry(), QRect(290, 38, 55, 23));
    EXPECT_EQ(row.joinButton()->text(), QStringLiteral("加入"));
    EXPECT_EQ(row.detailButton()->text(), QStringLiteral("详情"));
    QSignalSpy detail(&row, &CMeettingItem::sig_meeting_detail);
    row.setSelected(true);
    row.detailButton()->click();
    ASSERT_EQ(detail.count(), 1);
    EXPECT_EQ(detail.at(0).at(0).value<InviteMeetingInfo>().room_id, info.room_id);
}
