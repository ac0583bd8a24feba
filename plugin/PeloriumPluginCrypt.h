// The plug-in object: hands out Encrypt actions.
#pragma once

#include <QObject>

#include "host/platform/PeloriumPluginInterface.h"

class PeloriumPluginCrypt : public QObject, public PeloriumPluginInterface {
    Q_OBJECT
    Q_INTERFACES(PeloriumPluginInterface)

public:
    PeloriumPluginCrypt() = default;
    ~PeloriumPluginCrypt() override;

    ActionItem* createAction(int index, int flags) override;
    void reservedHook() override;
    double interfaceVersion() override;
    void* reservedQueryA() override;
    void* reservedQueryB() override;
    void* actionFromXML(XMLNode node) override;
};
