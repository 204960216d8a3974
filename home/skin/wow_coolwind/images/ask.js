// A control that deletes, replaces, cancels, restores, restarts or stops carries its question in
// the page's language (data-question on the button, link or form); nothing is sent unless the person
// agrees. In the question "%s" stands for data-question-what (or the value of the form's field that
// data-question-field names) and "%d" for the number of boxes the
// selector data-question-count finds ticked in the control's form, a box counting as many as its
// data-question-weight says (data-question-one: the question for exactly one). With such a selector and no box ticked, or that field empty, there is nothing to lose,
// so nothing is asked.
// A "{one|many}" after a number takes the form that agrees with it (kxFill, also the console's).
// A page that names the script twice still asks once.
(function () {
  if (window.kxFill) { return; }
  window.kxFill = function (q, what, counts) {
    var i = 0, last = null;
    return q.replace(/%[sd]|\{([^|{}]*)\|([^{}]*)\}/g, function (m, one, many) {
      if (m == '%s') { return what; }
      if (m == '%d') { last = counts[Math.min(i++, counts.length - 1)]; return String(last); }
      return last === null ? m : (Number(last) == 1 ? one : many);
    });
  };
  function ticked(el) {
    var sel = el.getAttribute('data-question-count');
    if (!sel) { return -1; }
    var scope = el.form || (el.tagName == 'FORM' ? el : null) || document;
    var n = 0, boxes = scope.querySelectorAll(sel);
    // A box may stand for several things (data-question-weight: how many it takes along).
    for (var i = 0; i < boxes.length; i++) {
      if (boxes[i].checked) { n += boxes[i].hasAttribute('data-question-weight') ? Number(boxes[i].getAttribute('data-question-weight')) || 0 : 1; }
    }
    return n;
  }
  function question(el) {
    var n = ticked(el), q = el.getAttribute(n == 1 && el.hasAttribute('data-question-one') ? 'data-question-one' : 'data-question');
    if (n == 0) { return null; }
    var what = el.getAttribute('data-question-what'), field = el.getAttribute('data-question-field');
    var form = el.form || (el.tagName == 'FORM' ? el : null);
    if (what === null) { what = field && form && form.elements[field] ? form.elements[field].value : ''; }
    // An empty field names nothing to lose: the server answers that there is no such entry.
    if (field && what.trim() === '') { return null; }
    return window.kxFill(q, what, [n]);
  }
  function guard(e, el) {
    var q = question(el);
    if (q !== null && !window.confirm(q)) {
      e.preventDefault();
      e.stopImmediatePropagation();
    }
  }
  document.addEventListener('click', function (e) {
    var el = e.target && e.target.closest ? e.target.closest('button[data-question],input[data-question],a[data-question]') : null;
    if (el) { guard(e, el); }
  }, true);
  document.addEventListener('submit', function (e) {
    var f = e.target;
    // A form's own question; a button that asked has already been answered.
    if (f && f.hasAttribute && f.hasAttribute('data-question') &&
        !(e.submitter && e.submitter.hasAttribute('data-question'))) { guard(e, f); }
  }, true);
})();
