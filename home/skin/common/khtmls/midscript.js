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
