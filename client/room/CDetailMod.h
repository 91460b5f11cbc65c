#pragma once
// Binds a page to one engine module and makes the page that module's listener from the end of
// its construction until the room is released.
#include "CModBase.h"

template <typename Module, typename Listener>
class CDetailMod : public CModBase, public Listener
{
public:
    CDetailMod(QWidget* parent, Module* module)
        : CModBase(parent)
        , Listener()
        , module(module)
    {
        // The registration is never withdrawn by the page: the room window releases the room in
        // the same step in which it destroys its pages, and a released room calls nobody.
        if (module)
            module->setListener(this);
    }

    ~CDetailMod() override { module = nullptr; }

    Module* getModule() const { return module; }

protected:
    Module* module = nullptr;
};
