// Page script of the group pages of the web mail (web folders, calendars, downloads and published
// files). The server prints lines 1 to 221 of this file as they are and puts the login token
// before every question mark from line 222 on; functions that build links to the program stand
// there, everything else stands here and keeps question marks out.
function helpview() { var h = document.getElementById('help_print'); if (h) { h.style.display = 'block'; } }
function helpclose() { var h = document.getElementById('help_print'); if (h) { h.style.display = 'none'; } }
// Ticks every check box of a form whose name begins with prefix as the master box is.
function kxCheckAll(form, master, prefix) {
  var f = document.forms[form];
  if (!f) { return; }
  for (var i = 0; i < f.elements.length; i++) {
    var e = f.elements[i];
    if (e.type == 'checkbox' && e.name.indexOf(prefix) == 0) { e.checked = f.elements[master].checked; }
  }
}
// The form key of the page's forms, sent with every changing request.
function kxFormKey() {
  for (var i = 0; i < document.forms.length; i++) {
    var k = document.forms[i].elements['FormKey'];
    if (k) { return k.value; }
  }
  return '';
}
// A popup that changed something refreshes the page that opened it and closes itself.
function kxRefreshOpener() {
  if (window.opener && !window.opener.closed) { window.opener.location.reload(); }
  window.close();
}
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
//
// From here on the token stands before every question mark.
function kxProgram() { return '/kelv?'; }
function kxAction() { var p = kxProgram(); return p.substring(0, p.length - 1); }
function kxGo(params) {
  var q = [];
  for (var name in params) { q.push(name + '=' + encodeURIComponent(params[name])); }
  location.href = kxProgram() + q.join('&');
}
function kxPopup(params, name) {
  var q = [];
  for (var n in params) { q.push(n + '=' + encodeURIComponent(params[n])); }
  window.open(kxProgram() + q.join('&'), name, 'width=640,height=480,scrollbars=yes');
}
// The user's calendar: the hidden forms of the page carry the login token in their action and
// send their fields in the page's character set; form_cal_clear carries the form key.
function kxCalSubmit(fields, target) {
  var f = document.forms['form_cal_go'];
  if (!f) { return; }
  for (var n in fields) {
    var e = f.elements[n];
    if (e) { e.value = fields[n]; e.disabled = false; }
  }
  f.target = target;
  f.submit();
  for (var i = 0; i < f.elements.length; i++) {
    if (f.elements[i].name != 'ID') { f.elements[i].disabled = true; }
  }
}
function SelectCalDay(id, y, m, d) { kxCalSubmit({Job: 'UserCalendar', year: y, mon: m, mday: d}, '_self'); }
function SelectCalMon(id, y, m, d) { kxCalSubmit({Job: 'UserCalendarYear', year: y, mon: m, mday: d}, '_self'); }
function ShowCalMemo(id, y, m, d, w) {
  window.open('', 'calmemo', 'width=820,height=520,scrollbars=yes,resizable=yes');
  kxCalSubmit({Job: 'UserCalendarMemo', year: y, mon: m, mday: d, wday: w}, 'calmemo');
}
function WriteCalMail(id, y, m, d) { kxCalSubmit({Next: 'khtmls/mailwrite.html', Subject: y + '.' + m + '.' + d}, '_self'); }
function ChangeCalendar() { var f = document.forms['form_cal']; if (f) { f.submit(); } }
function ClearCalMemo(id, work, y, m, d) {
  var f = document.forms['form_cal_clear'];
  if (!f) { return; }
  f.elements['work'].value = work;
  f.elements['year'].value = y;
  f.elements['mon'].value = m;
  f.elements['mday'].value = d;
  f.submit();
}
function MM_showHideLayers(name, unused, state) {
  var e = document.getElementById(name);
  if (!e) { return; }
  e.style.visibility = 'hidden';
  if (state == 'show') { e.style.visibility = 'visible'; }
}
function kxCalMemoWork(work) {
  var f = document.forms['form_cal_memo'];
  if (f) { f.elements['work'].value = work; f.submit(); }
}
function RegisterCalMemo() { kxCalMemoWork('register'); }
function DeleteCalMemo() { kxCalMemoWork('delete'); }
function RegisterCalCommonMemo() { kxCalMemoWork('commonregister'); }
function DeleteCalCommonMemo() { kxCalMemoWork('commondelete'); }
// Personal mailing lists: a list opens the composer with its token; an upload needs a file.
function WriteListMail(id, token) { kxGo({ID: id, Next: 'khtmls/mailwrite.html', To: token}); }
function CheckUploadForm(upfn) {
  var f = document.forms['form_upload'];
  if (!f || f.elements['File1'].value == '') { return false; }
  return true;
}
