#!/usr/bin/python3
# A SOAP 1.1 client as an integrator would write one: python3-zeep with a
# small WSDL (document/literal) for three of the PBX's operations and one it
# does not have, over HTTP with Basic credentials when given.
#
#   soap_client.py PORT USER:PASSWORD|- OPERATION [TABLE | EXTENSION DOMAIN]
#
# Prints "index N" for DBIndex, one line
# "registration TYPE|TARGET|CONTACT|DEVICE" per registration of
# GetRegistrations (the texts as Python literals), or
# "fault CODE|MESSAGE" when the server answers a SOAP Fault, or "error TEXT"
# for anything zeep could not read.
import sys
import tempfile

import requests
import zeep
import zeep.exceptions
import zeep.transports

OWN = "http://pbx.local/pbx"

WSDL = """<?xml version="1.0" encoding="utf-8"?>
<definitions xmlns="http://schemas.xmlsoap.org/wsdl/"
             xmlns:soap="http://schemas.xmlsoap.org/wsdl/soap/"
             xmlns:xs="http://www.w3.org/2001/XMLSchema"
             xmlns:sns="{own}" targetNamespace="{own}">
  <types>
    <xs:schema targetNamespace="{own}" elementFormDefault="unqualified">
      <xs:element name="DBIndex">
        <xs:complexType><xs:sequence>
          <xs:element name="Table" type="xs:string"/>
        </xs:sequence></xs:complexType>
      </xs:element>
      <xs:element name="DBIndexResponse">
        <xs:complexType><xs:sequence>
          <xs:element name="Index" type="xs:string" minOccurs="0"/>
        </xs:sequence></xs:complexType>
      </xs:element>
      <xs:element name="GetRegistrations">
        <xs:complexType><xs:sequence>
          <xs:element name="Extension" type="xs:string"/>
          <xs:element name="Domain" type="xs:string"/>
        </xs:sequence></xs:complexType>
      </xs:element>
      <xs:element name="GetRegResponse">
        <xs:complexType><xs:sequence>
          <xs:element name="Registration" minOccurs="0" maxOccurs="unbounded">
            <xs:complexType><xs:sequence>
              <xs:element name="Type" type="xs:string"/>
              <xs:element name="Target" type="xs:string" minOccurs="0"/>
              <xs:element name="Contact" type="xs:string"/>
              <xs:element name="Device" type="xs:string"/>
            </xs:sequence></xs:complexType>
          </xs:element>
          <xs:element name="Ok" type="xs:string" minOccurs="0"/>
        </xs:sequence></xs:complexType>
      </xs:element>
      <xs:element name="Frobnicate">
        <xs:complexType><xs:sequence>
          <xs:element name="Table" type="xs:string"/>
        </xs:sequence></xs:complexType>
      </xs:element>
      <xs:element name="FrobnicateResponse">
        <xs:complexType><xs:sequence/></xs:complexType>
      </xs:element>
    </xs:schema>
  </types>
  <message name="DBIndexIn"><part name="body" element="sns:DBIndex"/></message>
  <message name="DBIndexOut"><part name="body" element="sns:DBIndexResponse"/></message>
  <message name="GetRegistrationsIn"><part name="body" element="sns:GetRegistrations"/></message>
  <message name="GetRegistrationsOut"><part name="body" element="sns:GetRegResponse"/></message>
  <message name="FrobnicateIn"><part name="body" element="sns:Frobnicate"/></message>
  <message name="FrobnicateOut"><part name="body" element="sns:FrobnicateResponse"/></message>
  <portType name="PbxPort">
    <operation name="DBIndex"><input message="sns:DBIndexIn"/><output message="sns:DBIndexOut"/></operation>
    <operation name="GetRegistrations"><input message="sns:GetRegistrationsIn"/>
      <output message="sns:GetRegistrationsOut"/></operation>
    <operation name="Frobnicate"><input message="sns:FrobnicateIn"/><output message="sns:FrobnicateOut"/></operation>
  </portType>
  <binding name="PbxBinding" type="sns:PbxPort">
    <soap:binding style="document" transport="http://schemas.xmlsoap.org/soap/http"/>
    <operation name="DBIndex">
      <soap:operation soapAction="DBIndex"/>
      <input><soap:body use="literal"/></input><output><soap:body use="literal"/></output>
    </operation>
    <operation name="GetRegistrations">
      <soap:operation soapAction="GetRegistrations"/>
      <input><soap:body use="literal"/></input><output><soap:body use="literal"/></output>
    </operation>
    <operation name="Frobnicate">
      <soap:operation soapAction="Frobnicate"/>
      <input><soap:body use="literal"/></input><output><soap:body use="literal"/></output>
    </operation>
  </binding>
  <service name="Pbx">
    <port name="PbxPort" binding="sns:PbxBinding">
      <soap:address location="http://127.0.0.1:{port}/soap"/>
    </port>
  </service>
</definitions>
"""


def main():
    port, credentials, operation = sys.argv[1], sys.argv[2], sys.argv[3]
    arguments = sys.argv[4:]
    with tempfile.NamedTemporaryFile("w", suffix=".wsdl", delete=False) as f:
        f.write(WSDL.format(own=OWN, port=port))
        wsdl = f.name
    session = requests.Session()
    if credentials != "-":
        user, password = credentials.split(":", 1)
        session.auth = requests.auth.HTTPBasicAuth(user, password)
    client = zeep.Client(wsdl, transport=zeep.transports.Transport(session=session, timeout=30))
    try:
        if operation == "GetRegistrations":
            answer = client.service.GetRegistrations(Extension=arguments[0], Domain=arguments[1])
        else:
            answer = getattr(client.service, operation)(Table=arguments[0] if arguments else "hunts")
    except zeep.exceptions.Fault as fault:
        print("fault %s|%s" % (fault.code, fault.message))
        return
    except Exception as error:  # what zeep cannot read is the finding
        print("error %s: %s" % (type(error).__name__, error))
        return
    if operation == "DBIndex":
        print("index %s" % answer)
    elif operation == "GetRegistrations":
        for r in answer.Registration:
            print("registration %r|%r|%r|%r" % (r.Type, r.Target, r.Contact, r.Device))
        if answer.Ok is not None:
            print("ok %s" % answer.Ok)
    else:
        print("answer %s" % answer)


main()
