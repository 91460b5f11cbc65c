/*
 * Empty room hooks let a page override just what it needs.
 */
#include "CModBase.h"

CModBase::CModBase(QWidget* parent)
    : QWidget(parent, Qt::WindowFlags())
    , parent(parent)
{
}

CModBase::~CModBase() = default;

void CModBase::onRoomJoined() {}

void CModBase::onRoomLeft() {}
