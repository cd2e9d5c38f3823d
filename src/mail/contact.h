#pragma once
// One person of a Planning Portal application, the applicant or the agent: a plain holder of the
// values the proposal states. No member checks, trims or converts what it is given; an empty text
// means the proposal did not state the value.

#include <QString>
#include <QVariant>

namespace tavro {

class clsContact {
public:
    // The display name: Title and "." when there is a title, ForeName and " " when there is a
    // fore name, then SurName.
    QVariant Name() const;
    // The telephone text: the three number parts joined, then " Ext." and the extension when there is one.
    QString Telephone() const;

    void setTitle(const QString& v_strTitle) { m_title = v_strTitle; }
    QString Title() const { return m_title; }
    void setForeName(const QString& v_strForName) { m_foreName = v_strForName; }
    QString ForeName() const { return m_foreName; }
    void setSurName(const QString& v_strSurName) { m_surName = v_strSurName; }
    QString SurName() const { return m_surName; }
    void setEmailAddress(const QString& v_strEmailAddress) { m_emailAddress = v_strEmailAddress; }
    QString EmailAddress() const { return m_emailAddress; }
    void setSAON(const QString& value) { m_saon = value; }
    QString SAON() const { return m_saon; }
    void setPAON(const QString& value) { m_paon = value; }
    QString PAON() const { return m_paon; }
    void setStreetDescription(const QString& value) { m_street = value; }
    QString StreetDescription() const { return m_street; }
    void setTown(const QString& value) { m_town = value; }
    QString Town() const { return m_town; }
    void setLocality(const QString& value) { m_locality = value; }
    QString Locality() const { return m_locality; }
    void setCounty(const QString& value) { m_county = value; }
    QString County() const { return m_county; }
    void setPostTown(const QString& value) { m_postTown = value; }
    QString PostTown() const { return m_postTown; }
    void setPostCode(const QString& value) { m_postCode = value; }
    QString PostCode() const { return m_postCode; }
    void setTel_InternationalCode(const QString& value) { m_telInternational = value; }
    QString Tel_InternationalCode() const { return m_telInternational; }
    void setTel_NationalTelCode(const QString& value) { m_telNational = value; }
    QString Tel_NationalTelCode() const { return m_telNational; }
    void setTel_LocalTelNo(const QString& value) { m_telLocal = value; }
    QString Tel_LocalTelNo() const { return m_telLocal; }
    void setTel_ExtensionNo(const QString& value) { m_telExtension = value; }
    QString Tel_ExtensionNo() const { return m_telExtension; }
    void setPreferredContactMedium(const QString& value) { m_preferredMedium = value; }
    QString PreferredContactMedium() const { return m_preferredMedium; }

private:
    QString m_title;
    QString m_foreName;
    QString m_surName;
    QString m_emailAddress;
    QString m_saon;
    QString m_paon;
    QString m_street;
    QString m_town;
    QString m_locality;
    QString m_county;
    QString m_postTown;
    QString m_postCode;
    QString m_preferredMedium;
    QString m_telInternational;
    QString m_telNational;
    QString m_telLocal;
    QString m_telExtension;
};

}  // namespace tavro
