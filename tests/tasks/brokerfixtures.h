#pragma once
// Brokers for the tests: the folder broker's scripted peer (support/brokerpeer.h) and a fake
// broker that answers in memory.

#include "support/brokerpeer.h"
#include "tasks/broker.h"

#include <deque>
#include <map>

namespace tavro::test {

// A broker in memory: schemas by name, answers from a script (default: -1 and nothing more).
class FakeBroker final : public IBroker {
public:
    std::map<QString, QStringList> schemas;
    std::deque<ScriptedReply> script;
    QList<CxXml> sent;
    QList<CallerIdentity> identities;

    BrokerAnswer SendRequest(CxXml& xml, qint32) override
    {
        if (xml.LoadState() != CxXml::kSchemaLoaded)
            return BrokerAnswer{corvix::kInvalidRequest};
        sent << xml;
        identities << shownIdentity();
        ScriptedReply reply;
        if (!script.empty()) {
            reply = script.front();
            script.pop_front();
        }
        for (const auto& [name, value] : reply.fields)
            xml.setField(name, value);
        m_current = xml;
        return BrokerAnswer{reply.result};
    }
    const CxXml& CurrentXml() const override { return m_current; }
    CxXml CreateXmlFromSchema(const QString& name) override
    {
        const auto it = schemas.find(name);
        if (it == schemas.end())
            return CxXml::failed(name, name, CxXml::kSchemaNotFound);
        return CxXml::loaded(name, name, it->second);
    }

private:
    CxXml m_current;
};

}  // namespace tavro::test
